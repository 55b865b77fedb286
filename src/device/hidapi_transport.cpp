/*
 * Puts the device layer's HID interface on top of hidapi. One transport, created at first use,
 * starts the library, lists the interfaces and opens a handle by path. A handle then moves single
 * reports and closes its device when it is destroyed. If the library did not start, the list is
 * empty and opening gives null, so callers get no separate start error.
 */
#include "device/hid_transport.h"

#include <hidapi.h>

#include <cstdio>

namespace device {

// The masks hold each number to four hex digits, so the text is 30 characters long whatever comes
// in and fits the buffer.
std::string MakeHardwareId(unsigned vendorId, unsigned productId, unsigned releaseNumber) {
    char text[48];
    std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X&REV_%04X", vendorId & 0xFFFFu,
                  productId & 0xFFFFu, releaseNumber & 0xFFFFu);
    return text;
}

namespace {

class HidapiHandle final : public HidHandle {
public:
    explicit HidapiHandle(hid_device* dev) : dev_(dev) {}
    ~HidapiHandle() override { hid_close(dev_); }
    // A handle owns its device, and a copy would close the same device a second time.
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    int writeReport(const Report& report) override {
        return hid_write(dev_, report.data(), report.size());
    }

    int readReport(Report& report, int timeoutMs) override {
        // hidapi hands over the report without its ID byte when the device numbers no reports,
        // so the report lands one byte in and the transfer is counted with the ID byte.
        report[0] = 0;
        const int n = hid_read_timeout(dev_, report.data() + 1, report.size() - 1, timeoutMs);
        if (n < 0) return -1;
        // A whole report gives n = 64 and returns 65. Zero must stay 0, or silence would look like
        // a one-byte reply.
        return n == 0 ? 0 : n + 1;
    }

private:
    hid_device* dev_;
};

class HidapiTransport final : public HidTransport {
public:
    HidapiTransport() : ready_(hid_init() == 0) {}
    ~HidapiTransport() override {
        if (ready_) hid_exit();
    }

    std::vector<HidInterface> enumerate() override {
        std::vector<HidInterface> found;
        if (!ready_) return found;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            found.push_back({d->path, MakeHardwareId(d->vendor_id, d->product_id, d->release_number)});
        }
        hid_free_enumeration(list);
        return found;
    }

    std::unique_ptr<HidHandle> open(const std::string& path) override {
        if (!ready_) return nullptr;
        hid_device* dev = hid_open_path(path.c_str());
        if (dev == nullptr) return nullptr;
        return std::make_unique<HidapiHandle>(dev);
    }

private:
    bool ready_;
};

}  // namespace

HidTransport& SystemHidTransport() {
    static HidapiTransport transport;
    return transport;
}

}  // namespace device
