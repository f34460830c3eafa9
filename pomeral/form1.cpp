#include "form1.h"

#include "orderdesk/order_desk.h"
#include "orderdesk/platform_control.h"
#include "toolkit/controls.h"
#include "toolkit/numbers.h"
#include "toolkit/text_box.h"
#include "toolkit/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

namespace pomeral {

namespace {

QLineEdit* makeBox(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* box = toolkit::makeControl<QLineEdit>(parent, name, left, top, width, height);
    box->setText(QStringLiteral("0"));
    return box;
}

// A box's change handling: its text read as a number, or the last good value.
void bindNumber(QLineEdit* box, double& field) {
    QObject::connect(box, &QLineEdit::textChanged, box, [&field](const QString& text) {
        if (const auto value = toolkit::readNumber(text))
            field = *value;
    });
}

} // namespace

QString Form1::instructionsText() {
    return QStringLiteral(
        "Place your entry price in the appropriate box and click the corresponding "
        "send button.\r\n\r\nCan handle multiple trades.");
}

QString Form1::groupsUsedUpText() {
    return QStringLiteral("All %1 exit-pair group numbers of this run are used: NO exit orders "
                          "were sent. Restart Pomeral to place more exit pairs.")
        .arg(std::numeric_limits<qint16>::max());
}

QString Form1::logFullText() {
    return QStringLiteral("The trade log is full: NO exit orders were sent. Restart Pomeral to "
                          "place more exit pairs.");
}

Form1::Form1(OrderDesk& desk, PlatformControl& workstation, QWidget* workstationView,
             QWidget* parent)
    : QWidget(parent)
    , m_desk(desk)
    , m_workstation(workstation) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("ES Harrowick"));
    toolkit::resizeClientInTwips(this, 8355, 3315);

    Label3 = toolkit::makeLabel(this, "Label3", QStringLiteral("Preset Stop"), 480, 120, 975, 255);
    Text3 = makeBox(this, "Text3", 1680, 120, 615, 285);
    Label4 =
        toolkit::makeLabel(this, "Label4", QStringLiteral("Preset Target"), 3240, 120, 1095, 255);
    Text4 = makeBox(this, "Text4", 4440, 120, 735, 285);
    Workstation1 = toolkit::placeWorkstation1(this, workstationView, 5880, 120, 2175, 375);
    Label1 = toolkit::makeLabel(this, "Label1", QStringLiteral("LONG ENTRY"), 480, 600, 1815, 255);
    Text5 = makeBox(this, "Text5", 480, 960, 1935, 375);
    Label2 =
        toolkit::makeLabel(this, "Label2", QStringLiteral("SHORT ENTRY"), 3240, 600, 1815, 255);
    Text2 = makeBox(this, "Text2", 3240, 960, 1935, 375);
    Command1 = toolkit::makeButton(this, "Command1", QStringLiteral("Send LONG Exit Order"), 480,
                                   1440, 1815, 615);
    Command2 = toolkit::makeButton(this, "Command2", QStringLiteral("Send SHORT Exit Order"), 3240,
                                   1440, 1935, 615);
    Command3 = toolkit::makeButton(this, "Command3", QStringLiteral("Reset Entries"), 6000, 1440,
                                   1935, 495);
    Text1 = toolkit::makeControl<toolkit::TextBox>(this, "Text1", 360, 2280, 7575, 855);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    bindNumber(Text3, m_stopOffset);
    bindNumber(Text4, m_targetOffset);
    bindNumber(Text5, m_longEntry);
    bindNumber(Text2, m_shortEntry);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(&m_workstation, &PlatformControl::onNextValidId, this,
            &Form1::Workstation1_onNextValidId);
    m_desk.attachWindow(&m_workstation, [this](const QString& text) { Text1->setPlainText(text); });

    Form_Load();
}

void Form1::Form_Load() {
    m_workstation.openConnection(QString(), 7496);
    m_desk.initOrderDesk();
    Text1->setPlainText(instructionsText());
    m_groupCounter = 0;
    Text3->setText(QStringLiteral("2"));
    Text4->setText(QStringLiteral("1.5"));
}

void Form1::Command1_Click() {
    sendExitPair(QStringLiteral("SELL"), m_longEntry + m_targetOffset, m_longEntry - m_stopOffset);
}

void Form1::Command2_Click() {
    sendExitPair(QStringLiteral("BUY"), m_shortEntry - m_targetOffset, m_shortEntry + m_stopOffset);
}

void Form1::Command3_Click() {
    Text5->setText(QStringLiteral("0"));
    Text2->setText(QStringLiteral("0"));
}

void Form1::Workstation1_onNextValidId(qint32 orderId) {
    m_desk.setPlatformNextId(orderId);
}

void Form1::sendExitPair(const QString& action, double target, double stop) {
    // Either the whole pair goes out or nothing does.
    if (m_groupCounter == std::numeric_limits<qint16>::max()) {
        Text1->setPlainText(groupsUsedUpText());
        return;
    }
    if (!m_desk.canSend(2)) {
        Text1->setPlainText(logFullText());
        return;
    }
    ++m_groupCounter;
    m_workstation.setOrderGroup(m_groupCounter);
    const QString symbol = QString::fromLatin1(kSymbol);
    const QString secType = QString::fromLatin1(kSecType);
    const QString expiry = QString::fromLatin1(kExpiry);
    const QString exchange = QString::fromLatin1(kExchange);
    m_desk.sendOrder(action, 1, symbol, secType, expiry, 0, QString(), exchange, QString(),
                     QStringLiteral("LMT"), target, 0);
    m_desk.sendOrder(action, 1, symbol, secType, expiry, 0, QString(), exchange, QString(),
                     QStringLiteral("STP"), 0, stop);
}

} // namespace pomeral
