// What a host API view or decoder should show, worked out with the library's own classes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "support/GifEncoder.h"
#include "vesk/Graphics/ANIMATION.h"

namespace vorlin::test {

// The pictures of a view of width x height, frame by frame: LoadGif, Scale and the set's
// painter drawing each frame onto a canvas that starts in the background colour.
inline std::vector<std::unique_ptr<vesk::TBitmap>> ViewPictures(const Bytes& gif, int width,
                                                                int height) {
    vesk::TAnimatedImageSet set;
    EXPECT_TRUE(vesk::LoadGif(gif.data(), gif.size(), set));
    vesk::Scale(set, width, height);
    vesk::TBitmap canvas;
    canvas.SetPixelFormat(vesk::TPixelFormat::Bit24);
    canvas.SetSize(width, height);
    canvas.Canvas().SetBrushColor(set.BackgroundColor);
    canvas.Canvas().FillRect({0, 0, width, height});
    vesk::TAnimatedImageSetPainter painter;
    EXPECT_TRUE(painter.Open(&set, &canvas.Canvas()));
    std::vector<std::unique_ptr<vesk::TBitmap>> pictures;
    for (int i = 0; i < set.Count(); ++i) {
        painter.Draw(static_cast<std::uint32_t>(i), 0, 0);
        pictures.push_back(std::make_unique<vesk::TBitmap>());
        pictures.back()->Assign(canvas);
    }
    return pictures;
}

}  // namespace vorlin::test
