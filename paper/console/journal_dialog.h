#pragma once

// Export the trade journal: the days (from, to: both included), the file
// the round trips go to (the fills go beside it, "-fills" added to its
// name) and Export, which says what it wrote or why it could not.

#include "paper/console/models/trade_journal.h"
#include "paper/core/account_history.h"
#include "paper/core/contract_catalog.h"

#include <QDialog>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace paper::console {

class ReadOut;

class JournalDialog : public QDialog {
    Q_OBJECT

public:
    // history: the account's (none: nothing to export). Both must outlive
    // the dialog. today: the range it opens on.
    JournalDialog(const paper::AccountHistory* history, const paper::ContractCatalog& catalog,
                  const QDate& today, QWidget* parent = nullptr);

    // Writes the journal as the dialog stands and says so in it.
    JournalExport exportNow();

private:
    void browse();
    void updateButton();

    const paper::AccountHistory* m_history;
    const paper::ContractCatalog& m_catalog;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QLineEdit* m_file;
    QPushButton* m_browse;
    QPushButton* m_export;
    ReadOut* m_result;
};

} // namespace paper::console
