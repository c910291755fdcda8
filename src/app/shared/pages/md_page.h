#pragma once

#include <QStringList>
#include <QWidget>

class QTextBrowser;

namespace vemora {

class AppRouter;

// One of the documents shipped with the application, rendered from Markdown.
// Only the documents the application ships can be named; any other name
// leaves the page empty.
class MdPage : public QWidget {
    Q_OBJECT
public:
    static const QStringList& documentNames();

    MdPage(AppRouter& router, const QString& title, const QString& name, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString name() const { return m_name; }
    // The document's text (empty until read, and for an unknown name).
    QString text() const { return m_text; }
    QTextBrowser* browser() const { return m_browser; }

    // The text of a shipped document; empty for any other name.
    static QString readDocument(const QString& name);

private:
    QString m_title;
    QString m_name;
    QString m_text;
    QTextBrowser* m_browser;
};

} // namespace vemora
