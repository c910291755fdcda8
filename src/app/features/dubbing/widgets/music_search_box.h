#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace vemora {

// The one-line search pill of the music pages: a search icon, a borderless
// field with the hint "搜索", and a close icon while the (trimmed) text is not empty.
class MusicSearchBox : public QWidget {
    Q_OBJECT
public:
    explicit MusicSearchBox(QWidget* parent = nullptr);

    QString text() const;
    QLineEdit* field() const { return m_field; }
    // Empties the field without a textEdited signal and takes the focus away.
    void clear();
    // Whether the close icon counts text of blanks only as text (the upload page does).
    void setCloseOnBlanks(bool on) { m_closeOnBlanks = on; refresh(); }

signals:
    void textEdited(const QString& text);
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QLineEdit* m_field = nullptr;
    QToolButton* m_close = nullptr;
    bool m_closeOnBlanks = false;
    bool m_clearing = false;
};

} // namespace vemora
