/*
 * A QLineEdit sized and styled for the program list's header, with a wide left text margin for the
 * magnifier icon the header lays over it. Escape and the down arrow do not edit: they emit
 * leaveRequested so the owner can move the viewer out of the field.
 */
#include "SearchTextField.h"

#include "ui/Kit.h"

#include <QKeyEvent>

using namespace zrp::ui;

SearchTextField::SearchTextField(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("SearchTextField"));
    setAccessibleName(tr("Search programs"));
    setPlaceholderText(tr("Search programs"));
    setFixedHeight(kHeight);
    // The 45-point left margin keeps typed text clear of the icon, which the header centres in
    // that space.
    setTextMargins(kTextInset, 0, 8, 0);
    setFont(Theme::font(16));
    setClearButtonEnabled(true);
    // The field's own sheet outranks the kit's, so it repeats the kit's hover edge and focus ring.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                 "border-radius: %4px; }"
                                 "QLineEdit:hover { border-color: %5; }"
                                 "QLineEdit:focus { border: 2px solid %6; }")
                      .arg(Theme::surfaceRaised.name(), Theme::text.name(), Theme::separator.name())
                      .arg(Theme::cornerRadius)
                      .arg(Theme::hoverBorder.name(), Theme::accent.name()));
}

void SearchTextField::keyPressEvent(QKeyEvent* e)
{
    // The key is accepted and not passed to QLineEdit, so it neither edits the text nor propagates
    // to the parent widgets.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Down) {
        emit leaveRequested();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}
