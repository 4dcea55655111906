#pragma once
// Key-code data files: the table of 70 keys with its header, read from and written to the
// comma-separated text format, CP932, CR LF written, LF or CR LF read.

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace keyfile {

constexpr int kKeys = 70;

struct KeyTable {
    int headerMode = 0;  // 0 none, 1 ID, 2 MK with ID or custom
    bool idTicked = false;
    QString mkCode;      // code box
    QString idCode;      // ID box
    std::array<QString, kKeys + 1> code;     // [1..70]; [0] unused
    std::array<QString, kKeys + 1> comment;  // [1..70]; [0] unused
};

// The file's bytes for table.
QByteArray write(const KeyTable& table);

struct ReadResult {
    // Set when a KC line's number is not an integer: the text to put into the error report
    // ("'1,' は整数ではありません"). The table then holds what was read up to that line and was
    // neither cleared past the last key nor re-arranged.
    std::optional<QString> integerError;
};

// Applies the file's bytes to table, which holds the state before reading: the reader clears
// the cells and the header mode first and keeps header boxes the file does not mention.
ReadResult read(const QByteArray& bytes, KeyTable& table);

}  // namespace keyfile
