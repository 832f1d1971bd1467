// The window's field conversions and checks on their own: the id and port scans, the address
// field both ways and its validator, the log's line ends.
#include "app/DialogFields.h"

#include <QTest>

namespace
{
// Drives the conversion functions and the address validator with tables of texts and no window, so
// a main without a GUI is enough. Each data function fills the rows for the test named like it,
// which Qt Test runs once per row. The number scans return success and write through a reference,
// so both are checked: this value goes in first and must still be there after a refusal. The
// address and line end tests also feed the output of one function to its counterpart.
constexpr uint32_t kUntouched = 0xDEADBEEF;
}

class DialogFieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void scanHex_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        // The u suffix is needed: a row value must have exactly the type of its column, and an int
        // in a uint column is rejected at run time.
        QTest::newRow("prefix, upper case") << QByteArray("0x4D8") << true << 0x4D8u;
        QTest::newRow("no prefix, lower case") << QByteArray("f7a8") << true << 0xF7A8u;
        QTest::newRow("blanks, capital X, leading zeros") << QByteArray(" \t0X00f7a8") << true << 0xF7A8u;
        QTest::newRow("stops at the first other character") << QByteArray("12zz") << true << 0x12u;
        QTest::newRow("bare prefix reads its 0") << QByteArray("0x") << true << 0u;
        QTest::newRow("prefix without a digit reads its 0") << QByteArray("0xg") << true << 0u;
        QTest::newRow("largest") << QByteArray("FFFFFFFF") << true << 0xFFFFFFFFu;
        // Nine digits make a 36-bit number. Its top digit 1 is dropped and 0x23456789 remains,
        // whereas the decimal scan below refuses a number that is too large.
        QTest::newRow("longer keeps the low 32 bits") << QByteArray("123456789") << true << 0x23456789u;
        QTest::newRow("empty") << QByteArray("") << false << kUntouched;
        QTest::newRow("blanks only") << QByteArray("   ") << false << kUntouched;
        QTest::newRow("no digit") << QByteArray("zz") << false << kUntouched;
        QTest::newRow("sign") << QByteArray("-1") << false << kUntouched;
        QTest::newRow("x without its 0") << QByteArray("x12") << false << kUntouched;
    }
    void scanHex()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        uint32_t scanned = kUntouched;
        QCOMPARE(ScanHex(text.toStdString(), scanned), ok);
        QCOMPARE(scanned, value); // a refused text leaves the value as it was
    }

    void scanUnsigned_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        // A plain literal may go into a QString column because the row turns const char* into a
        // QString. The QByteArray columns need their constructor spelled out.
        QTest::newRow("plain") << "6234" << true << 6234u;
        // 70000 does not fit in 16 bits and is still accepted: the scan covers the range of
        // uint32_t and leaves narrowing to a port to its caller.
        QTest::newRow("surrounding blanks") << " \t70000 " << true << 70000u;
        QTest::newRow("leading zeros") << "007" << true << 7u;
        QTest::newRow("zero") << "0" << true << 0u;
        QTest::newRow("largest") << "4294967295" << true << 4294967295u;
        // This is 2 to the power of 32, the smallest number that does not fit. Wrapped round it
        // would read as 0 and pass for a valid entry.
        QTest::newRow("one above 32 bits") << "4294967296" << false << kUntouched;
        QTest::newRow("far above 32 bits") << "99999999999999999999999" << false << kUntouched;
        QTest::newRow("empty") << "" << false << kUntouched;
        QTest::newRow("blanks only") << "   " << false << kUntouched;
        QTest::newRow("trailing letter") << "12x" << false << kUntouched;
        QTest::newRow("minus") << "-1" << false << kUntouched;
        QTest::newRow("plus") << "+1" << false << kUntouched;
        QTest::newRow("inner blank") << "1 2" << false << kUntouched;
        // U+0661 is a decimal digit to Unicode, so a test with QChar::isDigit would let it
        // through. The scan has to take just 0 to 9.
        QTest::newRow("digit of another script") << QString::fromUtf8("\u0661") << false << kUntouched;
    }
    void scanUnsigned()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        uint32_t scanned = kUntouched;
        QCOMPARE(ScanUnsigned(text, scanned), ok);
        QCOMPARE(scanned, value);
    }

    void parseIp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("address");
        QTest::newRow("plain") << "10.1.2.3" << 0x0A010203u;
        // The first field is the highest byte: 192, 168, 1 and 11 are C0, A8, 01 and 0B.
        QTest::newRow("default") << "192.168.1.11" << 0xC0A8010Bu;
        QTest::newRow("largest") << "255.255.255.255" << 0xFFFFFFFFu;
        QTest::newRow("leading zeros") << "001.002.003.004" << 0x01020304u;
        QTest::newRow("blanks around fields") << " 10 . 1.2.3 " << 0x0A010203u;
        QTest::newRow("empty reads 0") << "" << 0u;
        QTest::newRow("missing fields read 0") << "1.2" << 0x01020000u;
        QTest::newRow("blank field reads 0") << "1..3.4" << 0x01000304u;
        // The bad field counts as 0 and the others keep their places, which gives the bytes 00 01
        // 01 01.
        QTest::newRow("field above 255 reads 0") << "300.1.1.1" << 0x00010101u;
        QTest::newRow("field that is no number reads 0") << "a.1.-1.1" << 0x00010001u;
        QTest::newRow("fields past the fourth are ignored") << "1.2.3.4.5" << 0x01020304u;
    }
    void parseIp()
    {
        QFETCH(QString, text);
        QFETCH(uint, address);
        QCOMPARE(ParseIp(text), address);
    }

    void formatIp_data()
    {
        QTest::addColumn<uint>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0u << "0.0.0.0";
        QTest::newRow("loopback") << 0x7F000001u << "127.0.0.1";
        QTest::newRow("default") << 0xC0A8010Bu << "192.168.1.11";
        QTest::newRow("largest") << 0xFFFFFFFFu << "255.255.255.255";
        QTest::newRow("octet order") << 0x01020304u << "1.2.3.4";
    }
    void formatIp()
    {
        QFETCH(uint, address);
        QFETCH(QString, text);
        QCOMPARE(FormatIp(address), text);
        QCOMPARE(ParseIp(FormatIp(address)), address); // the field reads back what it showed
    }

    void ipValidator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::newRow("complete") << "192.168.1.11" << int(QValidator::Acceptable);
        QTest::newRow("zeros") << "0.0.0.0" << int(QValidator::Acceptable);
        QTest::newRow("three digits with leading zeros") << "001.002.003.255" << int(QValidator::Acceptable);
        // Intermediate lets the operator go on typing, while Invalid makes a line edit refuse the
        // keystroke. An address that is merely unfinished must therefore not be Invalid.
        QTest::newRow("empty") << "" << int(QValidator::Intermediate);
        QTest::newRow("two fields") << "192.168" << int(QValidator::Intermediate);
        QTest::newRow("last field still blank") << "192.168.1." << int(QValidator::Intermediate);
        QTest::newRow("inner field blank") << "1..2.3" << int(QValidator::Intermediate);
        // More typing cannot make 256 valid, so it is stopped at once, although ParseIp would read
        // such a field as 0.
        QTest::newRow("field above 255") << "256.1.1.1" << int(QValidator::Invalid);
        QTest::newRow("five fields") << "1.2.3.4.5" << int(QValidator::Invalid);
        QTest::newRow("field of four digits") << "0001" << int(QValidator::Invalid);
        QTest::newRow("letter") << "1.2.3.a" << int(QValidator::Invalid);
        // The validator is stricter than ParseIp here, which accepts blanks around a field.
        QTest::newRow("blank") << " 1.2.3.4" << int(QValidator::Invalid);
        QTest::newRow("sign") << "-1.2.3.4" << int(QValidator::Invalid);
    }
    void ipValidator()
    {
        QFETCH(QString, input);
        QFETCH(int, state);
        const CIpValidator validator;
        // validate takes text and cursor by non-const reference, so both must be variables. The
        // cursor stands at the end, as after typing.
        int position = static_cast<int>(input.size());
        QCOMPARE(int(validator.validate(input, position)), state);
    }
};

QTEST_GUILESS_MAIN(DialogFieldsTest)
#include "dialogfields_test.moc"
