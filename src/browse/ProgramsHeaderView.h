#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVariantAnimation;
class SearchTextField;

// Told by the program list's header what the viewer did (not owned).
class ProgramsHeaderViewDelegate
{
public:
    virtual ~ProgramsHeaderViewDelegate() = default;
    virtual void searchButtonTouched() = 0;
    virtual void searchTextChanged(const QString& text) = 0;
};

// The program list's title bar: the tab's name at the left, and at the right either the search
// button or the search field with its magnifier.
class ProgramsHeaderView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kFieldWidth = 320;
    static constexpr int kGrowMs = 250;

    explicit ProgramsHeaderView(QWidget* parent = nullptr);

    ProgramsHeaderViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(ProgramsHeaderViewDelegate* d) { m_delegate = d; }

    QLabel* titleLabel() const { return m_titleLabel; }
    QPushButton* searchButton() const { return m_searchButton; }
    SearchTextField* searchTextField() const { return m_searchTextField; }
    QLabel* searchTextFieldIcon() const { return m_searchTextFieldIcon; }

    void setTitle(const QString& title);
    // The search button in place of the field (the field gives up the keyboard).
    void showSearchButton();
    // The field in place of the button, with the keyboard. Grown from the button's place when
    // animated; the keyboard follows once it has its full width.
    void showSearchField(bool animated);
    bool isGrowing() const;

signals:
    // The viewer left the search field with Escape or the down arrow.
    void searchFieldLeft();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void searchButtonAction();
    void searchTextEdit(const QString& text);
    QRect fieldRect() const;
    void layoutControls();
    void finishShowingField();

    ProgramsHeaderViewDelegate* m_delegate = nullptr;
    QLabel* m_titleLabel = nullptr;
    QPushButton* m_searchButton = nullptr;
    SearchTextField* m_searchTextField = nullptr;
    QLabel* m_searchTextFieldIcon = nullptr;
    QPointer<QVariantAnimation> m_grow;
};
