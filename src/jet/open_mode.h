#pragma once
// How a file is opened: by the public face (jet/database.h) and, below it, by the pager.

namespace jet {

enum class OpenMode { ReadOnly, ReadWrite };

}  // namespace jet
