#include "link/SerialPorts.h"

#include <windows.h>

#include <vector>

namespace kvox::link {

QList<SerialPortEntry> availableSerialPorts()
{
    // Each value of this key is one port: its name is the driver's device
    // ("\Device\Serial0"), its data the port's name ("COM3"). The key exists only while some
    // port does. Read with the registry calls: QSettings takes the backslashes in the value
    // names for key separators.
    QList<SerialPortEntry> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return out;
    DWORD values = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName, &maxData,
                         nullptr, nullptr)
        == ERROR_SUCCESS) {
        std::vector<wchar_t> name(maxName + 1);
        std::vector<wchar_t> data(maxData / sizeof(wchar_t) + 1);
        for (DWORD i = 0; i < values; ++i) {
            DWORD nameLen = static_cast<DWORD>(name.size());
            DWORD dataBytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
            DWORD type = 0;
            if (RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &dataBytes)
                    != ERROR_SUCCESS
                || type != REG_SZ)
                continue;
            // The data need not end in a terminating zero.
            const QString port =
                QString::fromWCharArray(data.data(), static_cast<qsizetype>(dataBytes / sizeof(wchar_t)))
                    .section(QChar(0), 0, 0)
                    .trimmed();
            if (!port.isEmpty())
                out.append({port, QString()});
        }
    }
    RegCloseKey(key);
    return out;
}

} // namespace kvox::link
