// The link settings record: its defaults, what its values mean to the port, and the settings
// file. The file is read and written through the profile stand-in, which keeps every other
// section, key and byte of the file as it was.

#include "LinkSettings.h"

#include <QString>
#include <array>

#include "Commands.h"
#include "Profile.h"

TRS232C& TRS232C::operator=(const TRS232C& other)
{
    if (this == &other)
        return *this;
    PortName = other.PortName;
    BaudRate = other.BaudRate;
    ByteSize = other.ByteSize;
    StopBits = other.StopBits;
    Parity = other.Parity;
    SendHead = other.SendHead;
    SendDlmt = other.SendDlmt;
    RecvHead = other.RecvHead;
    RecvDlmt = other.RecvDlmt;
    RecvTout = other.RecvTout;
    PortOpen = other.PortOpen;
    RecvRunning.store(other.RecvRunning.load());
    CommError.store(other.CommError.load());
    return *this;
}

namespace comlink {

namespace {

const char kSection[] = "COMPORT";
const char kFileSection[] = "FILE";
const std::string kNone = "\x96\xB3\x82\xB5"; // 無し in CP932

constexpr std::array<int32_t, 10> kBaudRates = {1200,  2400,  4800,  9600,  19200,
                                                38400, 57600, 76800, 96000, 115200};

int32_t readInt(const platform::ProfileFile& file, const char* key, int32_t fallback)
{
    const std::optional<std::string> text = file.read(kSection, key);
    int32_t value = 0;
    return text && parseProfileInt(*text, value) ? value : fallback;
}

} // namespace

void applyDefaults(TRS232C& record)
{
    record.PortName = "COM3";
    record.BaudRate = 19200;
    record.ByteSize = 8;
    record.StopBits = 1;
    record.Parity = "NONE";
    record.SendHead = kNone;
    record.SendDlmt = "CRLF";
    record.RecvHead = kNone;
    record.RecvDlmt = "CRLF";
    record.RecvTout = 100;
}

platform::LineSettings lineSettingsFor(const TRS232C& record)
{
    platform::LineSettings s;
    bool known = false;
    for (int32_t rate : kBaudRates)
        known = known || rate == record.BaudRate;
    s.baudRate = known ? uint32_t(record.BaudRate) : 19200u;
    s.dataBits = record.ByteSize == 8 ? 8 : 7;
    s.stopBits = record.StopBits == 1 ? 1 : 2;
    if (record.Parity == "ODD")
        s.parity = platform::Parity::Odd;
    else if (record.Parity == "EVEN")
        s.parity = platform::Parity::Even;
    else
        s.parity = platform::Parity::None;
    return s;
}

std::string deviceNameFor(const std::string& portName)
{
    return portName.size() >= 5 ? std::string("\\\\.\\") + portName : portName;
}

bool parseProfileInt(const std::string& text, int32_t& out)
{
    // Only a text that starts with the prefix itself is hexadecimal; the profile reader has
    // already dropped blanks around the value.
    std::optional<int32_t> value;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        value =
            strToInt(QStringLiteral("$") + QString::fromLatin1(text.data() + 2, qsizetype(text.size() - 2)));
    else
        value = strToDecimal(QString::fromLatin1(text.data(), qsizetype(text.size())));
    if (!value)
        return false;
    out = *value;
    return true;
}

platform::ProfileState loadSettingsFile(const std::string& path, TRS232C& record, std::string& dataFile)
{
    const platform::ProfileFile file(path);
    record.PortName = file.readString(kSection, "PortName", "COM3");
    record.BaudRate = readInt(file, "BaudRate", 19200);
    record.ByteSize = readInt(file, "ByteSize", 8);
    record.StopBits = readInt(file, "StopBits", 1);
    record.Parity = file.readString(kSection, "Parity__", "NONE");
    record.SendHead = file.readString(kSection, "SendHead", kNone);
    record.SendDlmt = file.readString(kSection, "SendDlmt", "CRLF");
    record.RecvHead = file.readString(kSection, "RecvHead", kNone);
    record.RecvDlmt = file.readString(kSection, "RecvDlmt", "CRLF");
    record.RecvTout = uint32_t(readInt(file, "RecvTout", 100));
    dataFile = file.readString(kFileSection, "DataFile", "");
    return file.state();
}

bool saveSettingsFile(const std::string& path, const TRS232C& record, const std::string& dataFile,
                      std::string* why)
{
    platform::ProfileFile file(path);
    const auto num = [](int32_t v) { return std::to_string(v); };
    // One reading and one replacement of the file for all eleven keys; a key that cannot be
    // written refuses them all. A value as the file already reads is left as it stands.
    return file.write({{kSection, "PortName", record.PortName},
                       {kSection, "BaudRate", num(record.BaudRate)},
                       {kSection, "ByteSize", num(record.ByteSize)},
                       {kSection, "StopBits", num(record.StopBits)},
                       {kSection, "Parity__", record.Parity},
                       {kSection, "SendHead", record.SendHead},
                       {kSection, "SendDlmt", record.SendDlmt},
                       {kSection, "RecvHead", record.RecvHead},
                       {kSection, "RecvDlmt", record.RecvDlmt},
                       {kSection, "RecvTout", num(int32_t(record.RecvTout))},
                       {kFileSection, "DataFile", dataFile}},
                      why);
}

} // namespace comlink
