#pragma once

#include "platform/web_view.h"

#include <QLibrary>

namespace vemora::host {

// Embedded web views. The web engine lives in a library of its own
// (libVemoraWebEngine.so beside the program), opened the first time a view is
// asked for, so that start-up does not pay for it.
class WebViewPlugin : public WebViewFactory {
    Q_OBJECT
public:
    static inline const char* const libraryName = "VemoraWebEngine";
    static inline const char* const entryName = "vemora_create_web_view";

    // `libraryPath` empty: the library beside the program.
    explicit WebViewPlugin(QString libraryPath = {}, QObject* parent = nullptr);

    WebView* createWebView(QWidget* parent) override;
    // Whether the engine library has been opened.
    bool engineLoaded() const { return m_create != nullptr; }

private:
    bool loadEngine();
    using Create = WebView* (*)(QWidget*);
    QString m_libraryPath;
    QLibrary m_library;
    Create m_create = nullptr;
    bool m_tried = false;
};

} // namespace vemora::host
