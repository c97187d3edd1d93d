// The player facade: a painter between an image set and the engine it owns.
#include <memory>

#include "vesk/Graphics/ANIMATION.h"
#include "vesk/Graphics/Source/Assert.h"

namespace vesk {

TAnimationPlayer::~TAnimationPlayer() {
    // Without an engine nothing can be open, and none is created only to be destroyed.
    if (engine_) {
        Close();
    }
}

std::unique_ptr<AnimationPlayer> TAnimationPlayer::CreatePlayer() {
    return std::make_unique<AnimationPlayer>();
}

AnimationPlayer* TAnimationPlayer::Player() {
    if (!engine_) {
        engine_ = CreatePlayer();
    }
    return engine_.get();
}

bool TAnimationPlayer::IsOpen() {
    return Player()->IsOpen();
}

bool TAnimationPlayer::Open(TAnimatedImageSet* set, TCanvas* canvas) {
    VESK_ASSERT(!IsOpen());
    auto painter = std::make_unique<TAnimatedImageSetPainter>();
    painter->Open(set, canvas);
    Player()->Open(painter.release());
    return true;
}

void TAnimationPlayer::Close() {
    AnimationPlayer* engine = Player();
    if (!engine->IsOpen()) {
        return;
    }
    // The engine stops its playback thread before it hands the painter back, so the painter is
    // no longer in use here. Every TAnimatedImageSetPainter attached to the engine counts as the
    // facade's own; a painter of another type belongs to whoever attached it.
    AnimatedImageSetPainter* painter = engine->Close();
    if (auto* own = dynamic_cast<TAnimatedImageSetPainter*>(painter)) {
        own->Close();
        delete own;
    }
}

void TAnimationPlayer::SetLooping(bool value) {
    Player()->SetLooping(value);
}

void TAnimationPlayer::CallOnFinished(AnimationPlayer* /*engine*/, void* data) {
    auto* facade = static_cast<TAnimationPlayer*>(data);
    if (facade != nullptr && facade->OnFinished) {
        facade->OnFinished(facade);
    }
}

}  // namespace vesk
