// Force-included into every bootimage object of the arm64 build. The image
// runs wherever it is loaded and its UEFI entry runs before anything could fix
// absolute addresses, so every symbol is hidden: the compiler then reaches
// globals program-counter-relative instead of through the global offset table.
#pragma GCC visibility push(hidden)
