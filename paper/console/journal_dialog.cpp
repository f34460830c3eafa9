/*
 * Asks for a range of days and a file name, hands them to exportJournal and shows the outcome in a
 * read-out inside the dialog. The constructor builds the form and wires the buttons. Browse only
 * fills in the file box; any change of that box makes updateButton decide again whether Export is
 * enabled. The export itself runs in exportNow, from the button or called from code, and such a
 * caller gets the result back as well.
 */
#include "paper/console/journal_dialog.h"

#include "paper/console/read_out.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace paper::console {

JournalDialog::JournalDialog(const paper::AccountHistory* history,
                             const paper::ContractCatalog& catalog, const QDate& today,
                             QWidget* parent)
    : QDialog(parent)
    , m_history(history)
    , m_catalog(catalog)
    , m_from(new QDateEdit(today, this))
    , m_to(new QDateEdit(today, this))
    , m_file(new QLineEdit(this))
    , m_browse(new QPushButton(QStringLiteral("&Browse..."), this))
    , m_export(new QPushButton(QStringLiteral("&Export"), this))
    , m_result(new ReadOut(QStringLiteral("journalResult"), QStringLiteral("What the export did"),
                           2, this)) {
    setObjectName(QStringLiteral("journalDialog"));
    setWindowTitle(QStringLiteral("Export the trade journal"));
    setAccessibleName(windowTitle());
    for (QDateEdit* day : {m_from, m_to}) {
        day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        day->setCalendarPopup(true);
    }
    m_from->setObjectName(QStringLiteral("journalFrom"));
    m_from->setAccessibleDescription(QStringLiteral("The first day, included"));
    m_to->setObjectName(QStringLiteral("journalTo"));
    m_to->setAccessibleDescription(QStringLiteral("The last day, included"));
    m_file->setObjectName(QStringLiteral("journalFile"));
    m_file->setAccessibleDescription(QStringLiteral("File for the round trips"));
    // Only a suggestion: the home folder and today's date as eight digits, so exports on different
    // days get different names. The text is set before textChanged is connected; the updateButton
    // call at the end of the constructor covers it.
    m_file->setText(QDir::home().filePath(
        QStringLiteral("journal-%1.csv").arg(today.toString(QStringLiteral("yyyyMMdd")))));
    m_browse->setObjectName(QStringLiteral("journalBrowse"));
    m_browse->setAccessibleDescription(QStringLiteral("Choose the file"));
    m_export->setObjectName(QStringLiteral("journalExport"));
    m_export->setAccessibleDescription(QStringLiteral("Export the journal"));
    m_export->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&From"), m_from);
    form->addRow(QStringLiteral("&To"), m_to);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_browse);
    // The caption names the file box, not the row it shares with Browse.
    auto* fileLabel = new QLabel(QStringLiteral("&Round trips to"), this);
    fileLabel->setBuddy(m_file);
    form->addRow(fileLabel, fileRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // With ActionRole a click neither accepts nor rejects the dialog, so it stays open and the
    // outcome can be read.
    buttons->addButton(m_export, QDialogButtonBox::ActionRole);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(m_result);
    column->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &JournalDialog::browse);
    connect(m_export, &QPushButton::clicked, this, [this] { exportNow(); });
    connect(m_file, &QLineEdit::textChanged, this, &JournalDialog::updateButton);
    if (!m_history || !m_history->isOpen())
        m_result->setText(
            QStringLiteral("This market keeps no account: there is no journal to export."));
    updateButton();
}

void JournalDialog::updateButton() {
    // Blanks alone do not count as a file name. The history is looked at only when this runs, at
    // construction and on a change of the text, so exportNow tests it again.
    m_export->setEnabled(m_history && m_history->isOpen() && !m_file->text().trimmed().isEmpty());
}

void JournalDialog::browse() {
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Round trips to"), m_file->text(), QStringLiteral("CSV (*.csv)"));
    // Cancelling the file dialog gives an empty string; the name already in the box then stays.
    if (!chosen.isEmpty())
        m_file->setText(chosen);
}

JournalExport JournalDialog::exportNow() {
    JournalExport result;
    // A disabled button does not stop a call from code, so the test is made here too, before the
    // history is dereferenced.
    if (!m_history || !m_history->isOpen()) {
        result.error = QStringLiteral("this market keeps no account");
        return result;
    }
    // Trimmed as in updateButton, so the name that enabled the button is the one passed on. The
    // days go on as entered; their order is not compared here.
    result = exportJournal(*m_history, m_catalog, m_from->date(), m_to->date(),
                           m_file->text().trimmed());
    if (result.ok)
        m_result->setText(QStringLiteral("%1 round trip(s) written to %2, %3 fill(s) to %4")
                              .arg(result.roundTrips)
                              .arg(result.tripsPath)
                              .arg(result.fills)
                              .arg(result.fillsPath));
    else
        m_result->setText(QStringLiteral("Not exported: %1").arg(result.error));
    return result;
}

} // namespace paper::console
