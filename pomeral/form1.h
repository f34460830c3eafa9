#pragma once

#include <QPointer>
#include <QWidget>

class OrderDesk;
class PlatformControl;
class QLabel;
class QLineEdit;
class QPushButton;

namespace toolkit {
class TextBox;
}

namespace pomeral {

// Pomeral's one window: protects ES positions entered elsewhere. The user types
// an entry price and one click sends the exit pair (a limit at the target, a
// stop at the stop distance) numbered as one group.
class Form1 : public QWidget {
    Q_OBJECT

public:
    // The contract every pair is for.
    static constexpr const char* kSymbol = "ES";
    static constexpr const char* kSecType = "FUT";
    static constexpr const char* kExpiry = "200209";
    static constexpr const char* kExchange = "GLOBEX";

    // workstationView is the link's status widget; without one the window shows a plain label.
    Form1(OrderDesk& desk, PlatformControl& workstation, QWidget* workstationView = nullptr,
          QWidget* parent = nullptr);

    double stopOffset() const { return m_stopOffset; }
    double targetOffset() const { return m_targetOffset; }
    double longEntry() const { return m_longEntry; }
    double shortEntry() const { return m_shortEntry; }
    qint16 groupCounter() const { return m_groupCounter; }

    static QString instructionsText();
    static QString groupsUsedUpText();
    static QString logFullText();

private:
    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Workstation1_onNextValidId(qint32 orderId);

    // Sends one exit pair for a position: `action` closes it.
    void sendExitPair(const QString& action, double target, double stop);

    OrderDesk& m_desk;
    PlatformControl& m_workstation;

    QLabel* Label3;
    QLineEdit* Text3;
    QLabel* Label4;
    QLineEdit* Text4;
    QWidget* Workstation1;
    QLabel* Label1;
    QLineEdit* Text5;
    QLabel* Label2;
    QLineEdit* Text2;
    QPushButton* Command1;
    QPushButton* Command2;
    QPushButton* Command3;
    toolkit::TextBox* Text1;

    double m_stopOffset = 0;
    double m_targetOffset = 0;
    double m_longEntry = 0;
    double m_shortEntry = 0;
    qint16 m_groupCounter = 0;
};

} // namespace pomeral
