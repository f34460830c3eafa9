#include "caption_fit.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace windows_test {

namespace {

// The text's size as the control draws it: plain or rich, wrapped at the
// room's width or on one line per line break. Metrics are the control's own,
// so they follow its screen's DPI.
QSize textSize(const QWidget& control, const QString& text, bool rich, bool wrap, int flags,
               int roomWidth) {
    const QFontMetrics metrics(control.font(), const_cast<QWidget*>(&control));
    if (rich) {
        QTextDocument document;
        document.documentLayout()->setPaintDevice(const_cast<QWidget*>(&control));
        document.setDefaultFont(control.font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (wrap)
            document.setTextWidth(roomWidth);
        return document.size().toSize();
    }
    if (wrap)
        return metrics
            .boundingRect(QRect(0, 0, roomWidth, INT_MAX / 2), flags | Qt::TextWordWrap, text)
            .size();
    return metrics.size(flags, text);
}

// What a label draws into: its contents less its margin and indent.
Caption labelCaption(const QLabel& label) {
    QRect room = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                               -label.margin());
    const QFontMetrics metrics(label.font(), const_cast<QLabel*>(&label));
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0)
        indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
    const Qt::Alignment align = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
    if (indent > 0) {
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    const int flags = label.buddy() ? Qt::TextShowMnemonic : 0;
    return {label.objectName(), label.text(),
            textSize(label, label.text(), rich, label.wordWrap(), flags, room.width()), room};
}

// What a button's style leaves for its caption, the way the style draws it.
Caption buttonCaption(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
    } else if (qobject_cast<const QRadioButton*>(&button)) {
        contents = QStyle::SE_RadioButtonContents;
    } else if (qobject_cast<const QCheckBox*>(&button)) {
        contents = QStyle::SE_CheckBoxContents;
    }
    const QRect room = button.style()->subElementRect(contents, &option, &button);
    return {button.objectName(), button.text(),
            textSize(button, button.text(), false, false, Qt::TextShowMnemonic, room.width()),
            room};
}

// The editor keeps this much clear inside its contents on either side
// (QLineEditPrivate::horizontalMargin).
constexpr int kEditorMargin = 2;

} // namespace

Caption boxText(const QLineEdit& box, const QString& text) {
    // The frame as the box's style draws it (what QLineEdit::initStyleOption sets).
    QStyleOptionFrame option;
    option.initFrom(&box);
    option.rect = box.contentsRect();
    option.lineWidth =
        box.hasFrame() ? box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (box.isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    const QRect contents = box.style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, &box)
                               .marginsRemoved(box.textMargins());
    const QRect room = contents.adjusted(kEditorMargin, 0, -kEditorMargin, 0);
    // What the editor lays the text out in: its advance, one pixel for the
    // cursor, and what a glyph may stand out on the right.
    const QFontMetrics metrics(box.font(), const_cast<QLineEdit*>(&box));
    const int width = metrics.horizontalAdvance(text) + 1 + std::max(0, -metrics.minRightBearing());
    return {box.objectName(), text, QSize(width, metrics.height()), room};
}

QString Caption::toString() const {
    return QStringLiteral("%1 \"%2\": needs %3x%4 px, has %5x%6")
        .arg(control, text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

QList<Caption> captionsOf(const QWidget& window) {
    QList<Caption> captions;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && !label->text().isEmpty())
            captions << labelCaption(*label);
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && !button->text().isEmpty())
            captions << buttonCaption(*button);
    }
    return captions;
}

} // namespace windows_test
