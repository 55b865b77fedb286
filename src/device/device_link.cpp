#include "device/device_link.h"

#include "device/error.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace device {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool HardwareIdMatchesTester(std::string_view hardwareId) {
    const auto it = std::search(hardwareId.begin(), hardwareId.end(), kTesterHardwareId.begin(),
                                kTesterHardwareId.end(),
                                [](char a, char b) { return lower(a) == lower(b); });
    return it != hardwareId.end();
}

std::optional<std::size_t> FindTesterInterface(const std::vector<HidInterface>& interfaces) {
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        if (HardwareIdMatchesTester(interfaces[i].hardwareId)) return i;
    return std::nullopt;
}

bool OpenDeviceLink(DeviceLink& link, HidTransport& transport) {
    CloseDeviceLink(link);
    const std::vector<HidInterface> interfaces = transport.enumerate();
    const auto index = FindTesterInterface(interfaces);
    if (!index) return false;
    const std::string& path = interfaces[*index].path;
    link.writeHandle = transport.open(path);
    link.readHandle = transport.open(path);
    return true;
}

bool OpenDeviceLink(DeviceLink& link) { return OpenDeviceLink(link, SystemHidTransport()); }

void ExchangeReport(DeviceLink& link, const Report& request, Report& reply) {
    reply.fill(0);
    if (!link.isOpen())
        throw Error(ErrorKind::NotOpen,
                    "Прибор найден, но открыть его не удалось: нет доступа к устройству.");
    if (link.discardPendingReplies) {
        Report stale{};
        while (link.readHandle->readReport(stale, 0) > 0) {}
        link.discardPendingReplies = false;
    }
    if (link.writeHandle->writeReport(request) < static_cast<int>(kReportSize))
        throw Error(ErrorKind::WriteFailed, "Не удалось передать запрос прибору.");

    const int got = link.readHandle->readReport(reply, link.replyTimeoutMs);
    if (got == static_cast<int>(kReportSize)) return;
    reply.fill(0);
    if (got < 0) throw Error(ErrorKind::ReadFailed, "Связь с прибором потеряна.");
    link.discardPendingReplies = true;
    if (got == 0) throw Error(ErrorKind::NoReply, "Прибор не ответил.");
    throw Error(ErrorKind::ShortReply, "Прибор прислал неполный ответ.");
}

void CloseDeviceLink(DeviceLink& link) {
    link.writeHandle.reset();
    link.readHandle.reset();
    link.discardPendingReplies = false;
}

}  // namespace device
