/*
 * Keeps the music picker's tab and its two scroll positions in an immutable value, which the
 * notifier replaces as a whole: a setter copies the current state with one field changed and
 * publishes the copy through setState.
 */
#pragma once

#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <memory>

namespace vemora {

// What the music picker remembers between openings. No equality of its own:
// two values are the same only when they are one object.
class SelectMusicUiState {
public:
    // Not explicit, because the with functions return brace lists, which need an implicit
    // constructor. The defaults give the notifier its starting state.
    SelectMusicUiState(int mainTabIndex = 0, double featuredScrollOffset = 0.0, double userScrollOffset = 0.0)
        : m_mainTabIndex(mainTabIndex), m_featuredScrollOffset(featuredScrollOffset),
          m_userScrollOffset(userScrollOffset)
    {
    }

    int mainTabIndex() const { return m_mainTabIndex; } // 0 the library, 1 the user's music
    double featuredScrollOffset() const { return m_featuredScrollOffset; }
    double userScrollOffset() const { return m_userScrollOffset; }

    SelectMusicUiState withMainTabIndex(int v) const { return {v, m_featuredScrollOffset, m_userScrollOffset}; }
    SelectMusicUiState withFeaturedScrollOffset(double v) const { return {m_mainTabIndex, v, m_userScrollOffset}; }
    SelectMusicUiState withUserScrollOffset(double v) const { return {m_mainTabIndex, m_featuredScrollOffset, v}; }

private:
    int m_mainTabIndex;
    double m_featuredScrollOffset;
    double m_userScrollOffset;
};

class SelectMusicUiStateNotifier : public StateNotifier<SelectMusicUiState> {
    Q_OBJECT
public:
    explicit SelectMusicUiStateNotifier(QObject* parent = nullptr) : StateNotifier(SelectMusicUiState{}, parent) {}

    // Passing the current index still builds a new object, which by the identity rule above counts
    // as a different state.
    void setMainTabIndex(int index) { setState(state().withMainTabIndex(index)); }
    void setFeaturedScrollOffset(double offset) { setState(state().withFeaturedScrollOffset(offset)); }
    void setUserScrollOffset(double offset) { setState(state().withUserScrollOffset(offset)); }
};

// Being inline, this is one object shared by all files that include the header; a plain const
// would give each its own copy.
inline const Provider<SelectMusicUiStateNotifier> selectMusicUiStateProvider{
    "selectMusicUiStateProvider", [](Container&) { return std::make_shared<SelectMusicUiStateNotifier>(); }};

} // namespace vemora
