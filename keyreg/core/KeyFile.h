#pragma once
// Key-code data files: the table of 70 keys with its header, read from and written to the
// comma-separated text format, CP932 (or UTF-8 after a byte-order mark). CR LF, LF and a lone
// CR each end a line; a table is written back with the line end it was read with (CR LF for a
// new one). Positions below count
// characters from 1 in a line without its line end; a line shorter than a position simply has
// fewer characters there. Lines have no length limit, and a last line without a line end is
// read whole.

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace keyfile {

constexpr int kKeys = 70;

struct KeyTable
{
    int headerMode = 0; // 0 none, 1 ID, 2 MK with ID or custom
    bool idTicked = false;
    QString mkCode;                         // code box
    QString idCode;                         // ID box
    std::array<QString, kKeys + 1> code;    // [1..70]; [0] unused
    std::array<QString, kKeys + 1> comment; // [1..70]; [0] unused
};

// The text with each line end (CR LF, CR or LF) turned into one blank. No cell or header box
// holds a line end: the file would end the table there.
QString oneLine(const QString& text);

// How a file's text is stored: CP932, as the program writes it; UTF-8 behind a byte-order
// mark, as an editor's "UTF-8 with BOM" leaves it; or CP932 behind that mark (bytes after the
// mark that are no valid UTF-8; written without the mark when its CP932 bytes would be). A table read from a
// file is written back in the form it came in, line ends included, so that an editor's file stays readable to
// that editor.
enum class Encoding { Cp932, Utf8WithBom, Cp932WithBom };
enum class LineEnd { CrLf, Lf, Cr };
struct TextForm {
    Encoding encoding = Encoding::Cp932;
    LineEnd lineEnd = LineEnd::CrLf;
    friend bool operator==(const TextForm&, const TextForm&) = default;
};

// A code read from a file that CP932 cannot carry: sent, it would go out as a stand-in byte.
struct Unsendable {
    int line = 0;        // from 1
    int key = 0;         // 1-70; 0 for the code of an MK or CUSTOM line
    QString characters;  // those CP932 lacks, each once
    QString lineText;    // the line as read
};

// The file's bytes for table in form: the header lines HeaderMode selects (MK and ID, CUSTOM, or ID;
// the ID as strToInt of the box, 1 when that is no integer), then "KC:nn,code,comment" for
// rows 1 to 70. Nothing is quoted: a comma in a code is not protected; a line end in a value is
// written as a blank (oneLine).
QByteArray write(const KeyTable& table, TextForm form = TextForm{});

struct ReadResult
{
    // Set when a KC line's number is not an integer: the text to put into the error report
    // ("'1,' は整数ではありません"). The table then holds what was read up to that line and was
    // neither cleared past the last key nor re-arranged.
    std::optional<QString> integerError;
    // Set when the bytes hold something besides a byte-order mark, yet not one line of a table:
    // no line up to where the reading ended begins with "MK:", "ID:", "CUSTOM:" or "KC:". Such
    // bytes are no key-code file (a picture, a text of another kind); the table then holds
    // whatever the reader made of them and is not to be used.
    bool noTable = false;
    bool empty = false;  // nothing besides a byte-order mark: an empty table
    TextForm form;
    // The first code (the MK or CUSTOM code, then keys 1-70) holding a character CP932 lacks.
    std::optional<Unsendable> unsendable;
    int keyLines = 0;  // KC lines read into a row
    // The line that ended the reading before the end of the bytes (number from 1, and its
    // text); 0 when every line was read. keyLineFrom says whether a line beginning with "KC:"
    // stands there or after it: the reading then left out key lines of the file.
    int stoppedAt = 0;
    QString stoppedLine;
    bool keyLineFromStop = false;
};

// For people: "line 12 (KC:30,ä,): the code of key 30 holds ä, which CP932 cannot send".
QString describe(const Unsendable& unsendable);
// For people: where the reading ended although key lines follow: "line 5 (stop) ends the table
// before its last key line".
QString describeStop(const ReadResult& result);

// Applies the file's bytes to table (UTF-8 after the bytes EF BB BF, else CP932), which holds the state
// before reading: the reader clears the cells and the header mode first and keeps header boxes the file does
// not mention. First character of a line: 'M' code box := positions 4-7, ticked, mode 2; 'I' ID box :=
// "%04d" of the hex pairs at 4-5 (low) and 6-7 (high), a pair that is not 1-2 hex digits
// counting 0, ticked, mode 1 if it was 0; 'C' code box := positions 8-11, unticked, mode 2;
// 'K' key number := strToInt of positions 4-5, outside 1-70 ends the reading, else code and
// comment from position 7, split at the first comma. Anything else, an empty line included,
// ends the reading. Rows after the key number of the
// last KC line are cleared (none when no KC line was read). Only rows 1-70 are ever written.
ReadResult read(const QByteArray& bytes, KeyTable& table);

// A key-code file is never larger than this; a larger one is refused unread.
constexpr size_t kFileMax = 1024 * 1024;

// The bytes of the file at path: only a regular file of at most kFileMax bytes (a FIFO, a
// device such as /dev/zero or a folder is refused without waiting). Nothing when it is refused
// (*refused set, when given) or cannot be opened or read; *why (when given) then says why for
// people ("No such file or directory", "not a regular file", "larger than 1 MiB").
std::optional<QByteArray> readFile(const QString& path, bool* refused = nullptr, QString* why = nullptr);

// For people: why bytes that were read are no table the program can use, or nothing when they
// are one: "no line begins with MK:, ID:, CUSTOM: or KC:", or the code CP932 cannot send.
QString unusableReason(const ReadResult& result);

} // namespace keyfile
