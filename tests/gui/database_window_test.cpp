#include <QTest>
class T : public QObject { Q_OBJECT }; QTEST_MAIN(T)
#include "database_window_test.moc"
