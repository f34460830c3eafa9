#pragma once

// One test executable per folder: each tst_*.cpp registers its test class, and
// the shared main runs them all, one after the other, in one QApplication.

#include <QObject>
#include <QString>
#include <QTest>

namespace testsupport {

using TestFactory = QObject* (*)();
int registerTest(const char* name, TestFactory factory);

} // namespace testsupport

#define REGISTER_TEST(Class)                                                                       \
    static const int Class##_registration =                                                        \
        testsupport::registerTest(#Class, []() -> QObject* { return new Class; });

// Finds a control by its object name; fails the test clearly when it is missing.
#define REQUIRE_CONTROL(var, Type, parent, name)                                                   \
    Type* var = (parent)->findChild<Type*>(QStringLiteral(name));                                  \
    QVERIFY2(var != nullptr, qPrintable(QStringLiteral("no control named %1 of type %2")           \
                                            .arg(QStringLiteral(name), QStringLiteral(#Type))))
