#include "features/dubbing/widgets/export_progress_dialog.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/widgets/progress_card_layout.h"
#include "shared/services/frame_ticker.h"
#include "shared/widgets/blur_dialog.h"

#include <QLabel>
#include <QProgressBar>

namespace vemora {

namespace {

QString stepText(ExportStep step)
{
    switch (step) {
    case ExportStep::mixing:
        return QStringLiteral("混音中...");
    case ExportStep::encoding:
        return QStringLiteral("编码中...");
    case ExportStep::uploading:
        return QStringLiteral("上传中...");
    case ExportStep::saving:
        return QStringLiteral("保存中...");
    }
    return QStringLiteral("准备中...");
}

} // namespace

ExportProgressDialog::ExportProgressDialog(Container& container, BlurDialog* dialog,
                                           std::function<bool()> exportRunning)
    : SelfClosingDialogCard(dialog, container.read(frameTickerProvider)),
      m_exportRunning(std::move(exportRunning)),
      m_dubbing(container.read(dubbingProvider))
{
    // No cancel: once the backend has the export it may save the work (and
    // take a use) at any moment, so stopping to wait would tell the user
    // nothing true.
    const ProgressCardParts parts = layOutProgressCard(this, 200, QStringLiteral("export"), QStringLiteral("准备中..."),
                                                       false);
    m_message = parts.message;
    m_bar = parts.bar;
    m_bar->setRange(0, 100);
    m_bar->setVisible(false);
    // The bar keeps its place while hidden, so the dialog does not grow when it shows.
    QSizePolicy keepPlace = m_bar->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_bar->setSizePolicy(keepPlace);

    if (dialog) {
        // A back request does nothing.
        dialog->setBackDismissible(false);
        dialog->setBlockedBackHandler([] {});
    }
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &ExportProgressDialog::refresh);
    refresh();
}

QString ExportProgressDialog::message() const { return m_message->text(); }
bool ExportProgressDialog::isBarShown() const { return !m_bar->isHidden(); }
int ExportProgressDialog::barValue() const { return m_bar->value(); }

void ExportProgressDialog::refresh()
{
    const DubbingState& state = m_dubbing->state();
    int percent = 0;
    if (const auto* exporting = std::get_if<DubbingStateExporting>(&state)) {
        // After a broken answer the dialog stays while the works list is
        // looked at, and says so.
        m_message->setText(exporting->confirmingSave ? QStringLiteral("正在确认作品是否已保存...")
                                                     : stepText(exporting->step));
        percent = exporting->confirmingSave ? 0 : exporting->percent;
    } else {
        m_message->setText(QStringLiteral("准备中..."));
        const bool ended = std::holds_alternative<DubbingStateError>(state)
                           || std::holds_alternative<DubbingStateExportCompleted>(state);
        const bool idle = std::holds_alternative<DubbingStateEditing>(state)
                          || std::holds_alternative<DubbingStateInitial>(state);
        const bool running = m_exportRunning && m_exportRunning();
        if (ended || (idle && !running))
            scheduleClose();
    }
    m_bar->setVisible(percent >= 1);
    m_bar->setValue(std::clamp(percent, 0, 100));
}

ExportProgressDialog* ExportProgressDialog::find(QWidget* host)
{
    return host ? host->findChild<ExportProgressDialog*>() : nullptr;
}

QCoro::Task<> ExportProgressDialog::show(QWidget* anchor, Container& container, std::function<bool()> exportRunning)
{
    Container* c = &container;
    std::function<QWidget*(BlurDialog*)> builder = [c, exportRunning](BlurDialog* dialog) -> QWidget* {
        return new ExportProgressDialog(*c, dialog, exportRunning);
    };
    co_await showBlurDialog<bool>(anchor, builder);
}

} // namespace vemora
