#pragma once

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace vemora {

// Asks, when the editor is left, whether to keep the dubbing as a draft.
class SaveChooseDialog {
public:
    static constexpr int saveDraft = 0;   // "保存草稿"
    static constexpr int exitDirectly = 1; // "直接退出"
    static constexpr int dismissed = 2;   // closed without a choice

    static QCoro::Task<std::optional<int>> show(QWidget* anchor);
};

} // namespace vemora
