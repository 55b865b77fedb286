#pragma once
// The public sample files that live outside the repository, in ../shared beside it: Access files
// written by Access itself (access-samples) and report templates made by FastReport (fr3-samples).
// They are not ours to commit, so a clone on its own has none. A test that reads them starts
// with one of the macros below: without the folder it is skipped and names the folder it wanted;
// with it (as in CI) it runs.
//
//   TEST(ReadSamples, Something) {
//       SKIP_WITHOUT_ACCESS_SAMPLES();
//       auto db = jet::Database::open(shared_samples::Access("testV2000.mdb"), ...);
//   }
//
// In a fixture, put the macro at the top of SetUp(): every test of the fixture is then skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace shared_samples {

// ../shared, made absolute by the build.
inline std::string SharedDir() { return BREATHLOG_SHARED_DIR; }
inline std::string AccessDir() { return BREATHLOG_SHARED_DIR "/access-samples"; }
inline std::string Fr3Dir() { return BREATHLOG_SHARED_DIR "/fr3-samples"; }

// One file of a sample folder.
inline std::string Access(const std::string& name) { return AccessDir() + "/" + name; }
inline std::string Fr3(const std::string& name) { return Fr3Dir() + "/" + name; }

inline bool Present(const std::string& dir) { return std::filesystem::is_directory(dir); }

inline std::string MissingMessage(const std::string& dir) {
    return "sample folder " + dir + " is missing (public sample files kept beside the repository in ../shared)";
}

}  // namespace shared_samples

// Skips the running test when the sample folder `dir` does not exist.
#define SKIP_WITHOUT_SAMPLES(dir)                                                        \
    do {                                                                                 \
        const std::string skip_dir_ = (dir);                                             \
        if (!::shared_samples::Present(skip_dir_))                                       \
            GTEST_SKIP() << ::shared_samples::MissingMessage(skip_dir_);                 \
    } while (false)

#define SKIP_WITHOUT_ACCESS_SAMPLES() SKIP_WITHOUT_SAMPLES(::shared_samples::AccessDir())
#define SKIP_WITHOUT_FR3_SAMPLES() SKIP_WITHOUT_SAMPLES(::shared_samples::Fr3Dir())
