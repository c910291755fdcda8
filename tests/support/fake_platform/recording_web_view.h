/*
 * Replaces a browser view with a label showing the last address asked for. Loading records the URL
 * and signals nothing by itself; progress and failure are reported when the test calls for them.
 * The factory keeps guarded pointers to the views it made, so tests can reach them without owning
 * them.
 */
#pragma once

#include "platform/web_view.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QUrl>

namespace vemora::test {

// A web view without an engine: a plain widget that records what it was
// told to load; tests drive its progress by hand.
class RecordingWebView : public WebView {
public:
    explicit RecordingWebView(QWidget* parent) : WebView(nullptr), m_widget(new QLabel(parent))
    {
        m_widget->setObjectName(QStringLiteral("recordingWebView"));
        m_widget->setAlignment(Qt::AlignCenter);
        // The base starts without a parent because the label does not exist yet; from here the
        // label owns the view and deletes it with itself.
        setParent(m_widget);
    }

    QWidget* widget() const override { return m_widget; }
    void applySettings(const WebViewSettings& settings) override { m_settings = settings; }
    WebViewSettings settings() const override { return m_settings; }
    bool loadUrl(const QUrl& url) override
    {
        loads.append(url);
        m_widget->setText(url.toString());
        return true;
    }
    QUrl url() const override { return loads.isEmpty() ? QUrl() : loads.last(); }
    int progress() const override { return m_progress; }

    void reportProgress(int percent)
    {
        m_progress = percent;
        emit progressChanged(percent);
    }
    // The current address could not be loaded.
    void reportFailure()
    {
        // Progress reaches 100 first, so listeners see the loading end before they hear of the
        // failure.
        reportProgress(100);
        emit loadFailed(url());
    }

    QList<QUrl> loads;

private:
    QLabel* m_widget;
    WebViewSettings m_settings;
    int m_progress = 0;
};

class RecordingWebViewFactory : public WebViewFactory {
public:
    WebView* createWebView(QWidget* parent) override
    {
        auto* view = new RecordingWebView(parent);
        views.append(view);
        return view;
    }
    // Null when no view was made yet, or when the newest one has been destroyed.
    RecordingWebView* last() const { return views.isEmpty() ? nullptr : views.last().data(); }

    QList<QPointer<RecordingWebView>> views;
};

} // namespace vemora::test
