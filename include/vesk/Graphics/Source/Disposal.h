// What happens to an image's area once its frame has shown: the disposal method of the graphic
// control extension, and which methods change the composite the next image is painted on.
#pragma once

#include <cstdint>

namespace vesk {

enum class DisposalMethod : std::uint8_t {
    Unspecified,        // 0: the image stays
    Keep,               // 1: the image stays
    RestoreBackground,  // 2: the area is filled with the background colour
    RestorePrevious,    // 3: the area gets back what it showed before the image was painted
    Reserved,           // 4 to 7: no meaning given; the image stays, as for 0 and 1
};

// The disposal of a method number as a file or a frame holds it (0 to 7; any other number,
// which a hand-made frame may carry, is taken as reserved).
constexpr DisposalMethod DisposalOf(std::int32_t method) {
    switch (method) {
        case 0:
            return DisposalMethod::Unspecified;
        case 1:
            return DisposalMethod::Keep;
        case 2:
            return DisposalMethod::RestoreBackground;
        case 3:
            return DisposalMethod::RestorePrevious;
        case 4:
        case 5:
        case 6:
        case 7:
        default:
            return DisposalMethod::Reserved;
    }
}

// Whether disposing of the image changes the composite: only restoring does.
constexpr bool ChangesComposite(DisposalMethod disposal) {
    return disposal == DisposalMethod::RestoreBackground ||
           disposal == DisposalMethod::RestorePrevious;
}
constexpr bool ChangesComposite(std::int32_t method) {
    return ChangesComposite(DisposalOf(method));
}
constexpr bool RestoresBackground(std::int32_t method) {
    return DisposalOf(method) == DisposalMethod::RestoreBackground;
}
constexpr bool RestoresPrevious(std::int32_t method) {
    return DisposalOf(method) == DisposalMethod::RestorePrevious;
}

}  // namespace vesk
