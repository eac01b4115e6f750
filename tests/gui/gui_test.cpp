#include <QTest>
class T : public QObject { Q_OBJECT }; QTEST_MAIN(T)
#include "gui_test.moc"
