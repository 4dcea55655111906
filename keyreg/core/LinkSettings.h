#pragma once
// The link settings record and its settings file, free of any window: the record with its
// defaults, what its names mean to the port and the framing, and reading and writing the file.

#include <atomic>
#include <cstdint>
#include <string>

#include "Profile.h"
#include "SerialPort.h"

// Text fields are narrow CP932 bytes. The three flags are shared with the receive thread.
struct TRS232C
{
    std::string PortName;
    int32_t BaudRate = 0;
    int32_t ByteSize = 0;
    int32_t StopBits = 0;
    std::string Parity;
    std::string SendHead;
    std::string SendDlmt;
    std::string RecvHead;
    std::string RecvDlmt;
    uint32_t RecvTout = 0;
    bool PortOpen = false;
    std::atomic<bool> RecvRunning{false};
    std::atomic<bool> CommError{false};

    TRS232C() = default;
    TRS232C(const TRS232C& other) { *this = other; }
    TRS232C& operator=(const TRS232C& other);
};

namespace comlink {

// Defaults of a settings file that lacks a key.
void applyDefaults(TRS232C& record);

// The port's line settings as derived from the record (unknown values fall back).
platform::LineSettings lineSettingsFor(const TRS232C& record);

// The device name OpenPort hands to the port: "\\\\.\\" before names of 5 or more characters.
std::string deviceNameFor(const std::string& portName);

// Integer text as the profile reader takes it: a text of more than two characters beginning
// "0x" or "0X" is the hexadecimal digits after it (a 32-bit pattern, so 0xFFFFFFFF is -1);
// anything else is read as strToDecimal does (blanks before, a sign, decimal digits in the
// signed 32-bit range, nothing after). False, out untouched, when it is not an integer.
bool parseProfileInt(const std::string& text, int32_t& out);

// Reads the eleven keys into record and dataFile (flags untouched), from one reading of the
// file. A missing key, or an integer key that holds no integer, gives its default; RecvTout
// takes the integer's 32 bits as unsigned. Text values arrive cut to 2047 bytes by the profile
// reader. A file larger than platform::kProfileFileMax gives all defaults; the result says so.
platform::ProfileState loadSettingsFile(const std::string& path, TRS232C& record, std::string& dataFile);
// Writes the eleven keys in order, integers in signed decimal (RecvTout above 2147483647 as a
// negative number), replacing the file once; a key whose line already reads as its value stays
// byte for byte (a name CP932 lacks in a UTF-8 or UTF-16 file reads as '?' and stays so). False
// when the file could not be written or a key could not be written: the file is then as it was. A file too
// large to be read is never written. On false, *why (when given) says why for people ("Permission denied",
// "No space left on device" …), without the path.
bool saveSettingsFile(const std::string& path, const TRS232C& record, const std::string& dataFile,
                      std::string* why = nullptr);

} // namespace comlink
