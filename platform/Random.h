// Bytes from the kernel's cryptographic random generator.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills all of buffer; false when the generator cannot be read.
[[nodiscard]] bool FillRandom(uint8_t* buffer, size_t length);
