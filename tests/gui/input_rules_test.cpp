// The window's input rules as tables: how a whole-number field reads,
// which name the Create Database dialog gives a new database, and how a chosen path is
// split into folder and name.
#include "input_rules.h"

#include <QTest>

#include <limits>

namespace velmor::gui {

// Runs fixed texts through read_number_field, with_database_extension and split_chosen_path and
// compares what comes back. Qt Test pairs each test slot with the slot of the same name plus
// _data: the data slot fills a table first, then the test slot runs once per row and takes its
// cells by column name through QFETCH. A column's name and type must therefore agree in both
// halves. The slots share no state, so a new case is usually just a new row.
class InputRulesTest : public QObject {
    Q_OBJECT

private slots:
    void integerFieldsRead_data();
    void integerFieldsRead();
    void rangesAndWords_data();
    void rangesAndWords();
    void extensionRule_data();
    void extensionRule();
    void chosenPathSplitsAtTheLastSlash_data();
    void chosenPathSplitsAtTheLastSlash();
};

void InputRulesTest::integerFieldsRead_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("problem");  // for a text that does not read
    QTest::newRow("whole") << "35" << true << qint64{35} << "";
    QTest::newRow("blanks around") << "  35 " << true << qint64{35} << "";
    QTest::newRow("plus sign") << "+7" << true << qint64{7} << "";
    QTest::newRow("negative") << "-12" << true << qint64{-12} << "";
    // An octal reading would give 8 here.
    QTest::newRow("leading zero is decimal") << "010" << true << qint64{10} << "";
    QTest::newRow("fraction cut") << "4.9" << true << qint64{4} << "";
    QTest::newRow("negative fraction cut toward zero") << "-4.9" << true << qint64{-4} << "";
    QTest::newRow("small negative fraction") << "-0.5" << true << qint64{0} << "";
    // Digits on one side of the point are enough: ".5" gives 0 and "4." gives 4, while a point
    // alone is refused below.
    QTest::newRow("point first") << ".5" << true << qint64{0} << "";
    QTest::newRow("point last") << "4." << true << qint64{4} << "";
    // Both 64-bit limits must come back exactly. A detour through double would fail, as its 53
    // bits of precision turn 9223372036854775807 into 9223372036854775808.
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max() << "";
    QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min() << "";
    // One past the largest value. In this and the other unreadable rows the 0 is a filler that is
    // not compared.
    QTest::newRow("too large")
        << "9223372036854775808" << false << qint64{0}
        << "9223372036854775808 is out of range (-9223372036854775808 to 9223372036854775807)";
    QTest::newRow("empty") << "" << false << qint64{0} << "no number is given";
    QTest::newRow("blank") << "   " << false << qint64{0} << "no number is given";
    QTest::newRow("word") << "abc" << false << qint64{0} << "\"abc\" is not a number";
    QTest::newRow("hexadecimal") << "0x10" << false << qint64{0} << "\"0x10\" is not a number";
    QTest::newRow("exponent") << "1e3" << false << qint64{0} << "\"1e3\" is not a number";
    QTest::newRow("decimal comma") << "4,5" << false << qint64{0} << "\"4,5\" is not a number";
    QTest::newRow("two signs") << "--4" << false << qint64{0} << "\"--4\" is not a number";
    QTest::newRow("point alone") << "." << false << qint64{0} << "\".\" is not a number";
    QTest::newRow("blank inside") << "4 5" << false << qint64{0} << "\"4 5\" is not a number";
}

void InputRulesTest::integerFieldsRead() {
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(qint64, value);
    QFETCH(QString, problem);
    const NumberReading read = read_number_field(text, NumberField{});
    QCOMPARE(read.read(), readable);
    // A failed QCOMPARE returns from the slot, so the number is dereferenced only once the reading
    // is known to have succeeded.
    if (readable) QCOMPARE(*read.number, value);
    else QCOMPARE(QString::fromStdString(read.problem), problem);
}

// A field's range and words: a number beyond the range says the range; words in any case.
void InputRulesTest::rangesAndWords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read");  // the canonical value, or the problem
    QTest::newRow("least") << "0" << "0";
    // The cut comes before the range check: 1000.9 becomes 1000 and -0.9 becomes 0, so both pass
    // although the texts lie outside 0 to 1000.
    QTest::newRow("greatest, cut") << "1000.9" << "1000";
    QTest::newRow("below") << "-1" << "-1 is out of range (0 to 1000)";
    QTest::newRow("fraction below, cut to the least") << "-0.9" << "0";
    QTest::newRow("above") << " 1001 " << "1001 is out of range (0 to 1000)";
    // The message gives the field's own range even when the number does not fit in 64 bits.
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << "99999999999999999999 is out of range (0 to 1000)";
    QTest::newRow("word") << "AUTO" << "auto";
    QTest::newRow("word with blanks") << " None " << "none";
    QTest::newRow("no word") << "nothing" << "\"nothing\" is not a number, auto or none";
    QTest::newRow("empty") << "" << "no number is given";
}

void InputRulesTest::rangesAndWords() {
    QFETCH(QString, text);
    QFETCH(QString, read);
    const NumberField field{0, 1000, {"auto", "none"}, ""};
    const NumberReading reading = read_number_field(text, field);
    QCOMPARE(QString::fromStdString(reading.read() ? reading.canonical() : reading.problem), read);
    // With blank set to "none", a text of blanks reads as that word instead of giving a problem.
    // This check does not depend on the row.
    NumberField blank_none = field;
    blank_none.blank = "none";
    QCOMPARE(QString::fromStdString(read_number_field(QStringLiteral("  "), blank_none).canonical()), QStringLiteral("none"));
}

void InputRulesTest::extensionRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("used");
    QTest::newRow("no extension") << "study" << "study.db3";
    QTest::newRow("sqlite") << "study.sqlite" << "study.sqlite";
    QTest::newRow("any extension") << "my.study" << "my.study";
    QTest::newRow("bare point") << "study." << "study.";
    // A point that starts the name begins no extension, so the ending is still added; ".my.db"
    // below has a second point and stays as it is.
    QTest::newRow("leading point only") << ".db" << ".db.db3";
    QTest::newRow("two leading points") << "..db" << "..db.db3";
    QTest::newRow("leading point, then one") << ".my.db" << ".my.db";
    // Only the part after the last separator is searched for a point, so the one in "v1.2" does
    // not count.
    QTest::newRow("point in a folder") << "v1.2/study" << "v1.2/study.db3";
    QTest::newRow("point in a Windows folder") << "v1.2\\study" << "v1.2\\study.db3";
    QTest::newRow("extension after a folder") << "runs/study.db" << "runs/study.db";
}

void InputRulesTest::extensionRule() {
    QFETCH(QString, typed);
    QFETCH(QString, used);
    QCOMPARE(with_database_extension(typed), used);
}

void InputRulesTest::chosenPathSplitsAtTheLastSlash_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("drive and folder") << "C:/study/s1_core.xml" << "C:/study/" << "s1_core.xml";
    QTest::newRow("absolute") << "/data/runs/gson.xml" << "/data/runs/" << "gson.xml";
    QTest::newRow("in the root") << "/s1.db3" << "/" << "s1.db3";
    QTest::newRow("no slash") << "gson.xml" << "" << "gson.xml";
    // Unlike the extension rule, the split does not treat a backslash as a separator.
    QTest::newRow("backslash is part of the name") << "C:\\study\\s1.db3" << "" << "C:\\study\\s1.db3";
    QTest::newRow("ends with a slash") << "/data/" << "/data/" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void InputRulesTest::chosenPathSplitsAtTheLastSlash() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    const auto [f, n] = split_chosen_path(path);
    QCOMPARE(f, folder);
    QCOMPARE(n, name);
    // The folder keeps its final slash, so joining the two parts must rebuild the path with
    // nothing lost or added.
    QCOMPARE(f + n, path);
}

}  // namespace velmor::gui

// This main creates no application object, which is enough for slots that only handle strings and
// numbers. The moc output is included below because the Q_OBJECT class is defined in a source
// file.
QTEST_APPLESS_MAIN(velmor::gui::InputRulesTest)
#include "input_rules_test.moc"
