// What the decoders record: per image, where its tables lie; per run, the
// last decoded headers.
#pragma once

#include <array>
#include <cstdint>

namespace core {

// Cleared at every accepted start of image. A slot is in use exactly when
// its length is not zero.
struct ImageRecord {
  std::array<std::uint64_t, 4> dqt_offset{};  // file offset of the Pq:Tq byte
  std::array<std::uint32_t, 4> dqt_length{};  // 65 (8-bit) or 129 (16-bit)
  std::array<std::uint8_t, 4> dqt_precision{};
  std::array<std::uint8_t, 4> dqt_selector{};
  std::array<std::uint64_t, 4> dht_offset{};  // file offset of the Tc:Th byte
  std::array<std::uint32_t, 4> dht_length{};  // 17 + the sum of the BITS counts
  std::array<std::uint8_t, 4> dht_class_id{};
  std::uint64_t scan_data_offset = 0;  // 0 until the image has a scan header
  std::uint64_t soi_offset = 0;
  std::uint64_t eoi_offset = 0;
};

// One store for the run, never reset: each group holds the last segment of
// its kind decoded anywhere in the run.
struct HeaderState {
  // Frame header
  std::uint16_t sof_marker = 0;
  std::uint16_t sof_length = 0;
  std::uint8_t sample_precision = 0;
  std::uint16_t line_count = 0;
  std::uint16_t samples_per_line = 0;
  std::uint8_t frame_component_count = 0;
  std::array<std::uint8_t, 4> component_id{};
  std::array<std::uint8_t, 4> component_sampling{};  // H high nibble, V low
  std::array<std::uint8_t, 4> component_quant_selector{};

  // Scan header
  std::uint16_t sos_marker = 0;
  std::uint16_t sos_length = 0;
  std::uint8_t scan_component_count = 0;
  std::array<std::uint8_t, 4> scan_component_selector{};
  std::array<std::uint8_t, 4> scan_table_selectors{};  // Td high nibble, Ta low
  std::uint8_t spectral_start = 0;
  std::uint8_t spectral_end = 0;
  std::uint8_t approximation_bits = 0;

  // Tc:Th bytes of the tables the last scan's first two components use;
  // zero until the run's first scan header.
  std::uint8_t dc_luminance_id = 0;
  std::uint8_t ac_luminance_id = 0;
  std::uint8_t dc_chrominance_id = 0;
  std::uint8_t ac_chrominance_id = 0;

  // JFIF APP0
  std::uint16_t jfif_marker = 0;
  std::uint16_t jfif_length = 0;
  char jfif_identifier[5] = {};
  std::uint8_t jfif_version_major = 0;
  std::uint8_t jfif_version_minor = 0;
  std::uint8_t jfif_units = 0;
  std::uint16_t jfif_x_density = 0;
  std::uint16_t jfif_y_density = 0;
  std::uint8_t jfif_x_thumbnail = 0;
  std::uint8_t jfif_y_thumbnail = 0;

  // Values of the last recorded table with Tq 0 and Tq 1, in file (zigzag)
  // order; 16-bit so that 8- and 16-bit tables compare as numbers.
  std::array<std::uint16_t, 64> quant_table_0{};
  std::array<std::uint16_t, 64> quant_table_1{};
};

}  // namespace core
