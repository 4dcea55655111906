// Fuzzes the key-code data-file reader with any bytes. Checked: no crash, nothing ever lands
// in row 0 of the table (its arrays have 71 entries, rows 1-70 in use), the header mode is
// 0, 1 or 2, and a table read from any file is written and read back as a fixed point after
// one round (the first round may still cut codes at commas and replace what CP932 cannot hold).

#include "KeyFile.h"

#include "FuzzCheck.h"

namespace {

void checkShape(const keyfile::KeyTable& t)
{
    CHECK(t.code[0].isEmpty());
    CHECK(t.comment[0].isEmpty());
    CHECK(t.headerMode >= 0 && t.headerMode <= 2);
}

bool sameTable(const keyfile::KeyTable& a, const keyfile::KeyTable& b)
{
    return a.headerMode == b.headerMode && a.idTicked == b.idTicked && a.mkCode == b.mkCode &&
           a.idCode == b.idCode && a.code == b.code && a.comment == b.comment;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    keyfile::KeyTable first;
    const keyfile::ReadResult r = keyfile::read(bytes, first);
    checkShape(first);
    if (r.integerError)
        CHECK(r.integerError->endsWith(QString::fromUtf8("' は整数ではありません")));

    keyfile::KeyTable second = first;
    CHECK(!keyfile::read(keyfile::write(first), second).integerError);
    checkShape(second);
    CHECK(second.headerMode == first.headerMode);

    keyfile::KeyTable third = second;
    const QByteArray written = keyfile::write(second);
    CHECK(!keyfile::read(written, third).integerError);
    CHECK(sameTable(second, third));

    // Written in the form it was read in, the table reads back the same and in that form; a
    // file of the program's own shape holds its whole table, so its reading never stops early.
    keyfile::KeyTable fourth = second;
    const QByteArray inForm = keyfile::write(second, r.form);
    const keyfile::ReadResult again = keyfile::read(inForm, fourth);
    CHECK(!again.integerError);
    CHECK(sameTable(second, fourth));
    CHECK(again.form.lineEnd == r.form.lineEnd);
    CHECK(again.keyLines == keyfile::kKeys && again.stoppedAt == 0);
    CHECK(keyfile::write(fourth, again.form) == inForm);
    return 0;
}
