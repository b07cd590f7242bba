// The sample tables of ISO 10918-1 Annex K and the zigzag order.
#pragma once

#include <array>
#include <cstdint>

namespace core {

extern const std::array<std::uint16_t, 64> std_luminance_quant;    // K.1, natural order
extern const std::array<std::uint16_t, 64> std_chrominance_quant;  // K.2, natural order
extern const std::array<std::uint16_t, 64> zigzag_to_natural;      // Annex A zigzag

// BITS (16 counts) then HUFFVAL, as a DHT table follows its Tc:Th byte.
extern const std::array<std::uint8_t, 28> std_dc_luminance_huffman;     // K.3
extern const std::array<std::uint8_t, 28> std_dc_chrominance_huffman;   // K.4
extern const std::array<std::uint8_t, 178> std_ac_luminance_huffman;    // K.5
extern const std::array<std::uint8_t, 178> std_ac_chrominance_huffman;  // K.6

}  // namespace core
