#pragma once

#include <QAbstractButton>
#include <QString>

#include <memory>

namespace vemora {

class MusicPlayer;

// The round play button of a music row or card: binds one audio address to the
// preview player. Shows pause while the player plays this address, play
// otherwise; drawn muted and inert when the address is empty.
class MusicPlayButton : public QAbstractButton {
    Q_OBJECT
public:
    MusicPlayButton(std::shared_ptr<MusicPlayer> player, QString audioUrl, bool isLocal = false,
                    QWidget* parent = nullptr, int size = 20, int inset = 8);

    const QString& audioUrl() const { return m_audioUrl; }
    void setAudioUrl(const QString& audioUrl);
    // The playing look: this address is the player's and it plays.
    bool showsPlaying() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onTapped();
    void refresh();

    std::shared_ptr<MusicPlayer> m_player;
    QString m_audioUrl;
    bool m_isLocal;
    int m_size;
    int m_inset;
};

} // namespace vemora
