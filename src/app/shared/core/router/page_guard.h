#pragma once

#include "shared/core/router/app_router.h"

#include <QPointer>

namespace vemora {

// Whether `page` is, or sits inside, a page on `router`'s root stack (not
// popped, replaced or removed; a tab page counts through the shell it sits
// in); false when either is gone or the router is being torn down.
inline bool pageShown(const QWidget* page, const AppRouter* router) { return page && router && router->holds(page); }
inline bool pageShown(const QWidget* page, const AppRouter& router) { return pageShown(page, &router); }

// A page's hold on itself across an await. A page's coroutine takes one
// before its first await (`PageGuard self(this, m_router);`) and checks it
// after each: it is true while the page exists, and `shown()` while the page
// also still stands where `pageShown` says. Members are reached through it
// (`self->render()`), never through `this`, once an await has passed.
template <class Page>
class PageGuard {
public:
    PageGuard(Page* page, const AppRouter* router) : m_page(page), m_router(router) {}
    PageGuard(Page* page, const AppRouter& router) : PageGuard(page, &router) {}
    template <class R>
    PageGuard(Page* page, const QPointer<R>& router) : PageGuard(page, router.data())
    {
    }

    // Like a QPointer: null once the page is gone.
    operator Page*() const { return m_page.data(); }
    Page* operator->() const { return m_page.data(); }
    Page* data() const { return m_page.data(); }

    bool shown() const { return pageShown(m_page.data(), m_router.data()); }

private:
    QPointer<Page> m_page;
    QPointer<const AppRouter> m_router;
};

template <class Page, class R>
PageGuard(Page*, R) -> PageGuard<Page>;

} // namespace vemora
