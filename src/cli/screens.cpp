#include "cli/screens.h"

#include "platform/out.h"
#include "core/listing.h"

namespace cli {
namespace {

constexpr int kScreenWidth = 74;

void rule() { core::print_rule(kScreenWidth); }

void lines(std::initializer_list<const char*> texts) {
  for (const char* text : texts) platform::emit_text(text);
}

}  // namespace

void print_help_screen(const std::string& program_name) {
  const char* name = program_name.c_str();
  using platform::emit;
  rule();
  lines({
      " ABSTRACT: Program to List JPEG File Markers, Offsets, and header data\n",
      "   with hex dumps of Huffman and Quantization Tables.\n",
      "   Default output suppresses RESTART markers in entropy data.\n",
      "   All program output (except JPEG File Extraction) dumps to screen \n",
      "          (use DOS redirection > or >> to output to a file).\n",
  });
  emit(" Syntax:  %s infile [-b] [-r] [-e] [-a] [-c] [-f] [-j] [-o DIR]\n", name);
  emit("      or  %s -h", name);
  emit("      or  %s -i", name);
  emit("      or  %s -x\n", name);
  emit("          %s (with no options displays the copyright screen)\n", name);
  lines({
      "       All options may be given in lower or upper case\n",
      "    -b option enables brief output (Markers Only, no tables)\n",
      "    -r option enables output of RESTART markers and offsets\n",
      "    -e option enables JPEG File Extraction* from Embedding files\n",
      "       *output QRVEX0.JPG, QRVEX1.JPG, ..., QRVEX999.JPG\n",
      "    -a option lists all markers, every frame header and IJG quality\n",
      "    -c option checks every scan's entropy-coded data, MCU by MCU\n",
      "    -f option follows fragmented images and recovers them whole\n",
      "    -j option writes the listing as JSON lines, one object a line\n",
      "    -o DIR option writes extracted images into folder DIR\n",
      "    -h Display ABSTRACT and help screen for full syntax of all options\n",
      "    -i Display extended information on QUORVEX/JPEG topics.\n",
      "    -x Display information about Talvern Technology Corporation.\n",
  });
  emit(" Example: %s anyfile.ext -e -r\n", name);
  emit("     To list all jpeg markers, header data, and extract all JPEG images\n");
  emit(" Example: %s anyfile.ext -b -r\n", name);
  emit("     To list all jpeg markers and suppress header data\n");
  rule();
}

void print_info_screen() {
  rule();
  lines({
      "EXTRACTION:\n",
      "The extraction process can extract one or more JPEG images\n",
      "  from any embedding disk file, providing the JPEG image\n",
      "  has opening SOI and closing EOI markers as defined in\n",
      "  the JPEG specification ISO 10918, and at least 2 marker\n",
      "  segments having associated data (i.e seg length > 0).\n",
  });
  rule();
  lines({
      "MARKER DATA and HEADER DATA:\n",
      "While the program is intended to provide detailed data for\n",
      "  BASELINE SEQUENTIAL JPEG files, basic markers are listed\n",
      // "The specification" is the JPEG standard, ISO 10918, named above.
      "  for most markers defined in the specification.\n",
      "Default output lists all markers (except restarts) plus the\n",
      "  encoding parameters from the frame, scan, and other markers.\n",
      "If a file (e.g. TIF) embeds multiple JPEG images, each image which\n",
      "  is enclosed in the SOI/EOI pair will be individually examined and\n",
      "  separate details dumped in numbered sequence\n",
  });
  rule();
  lines({
      "TABLES SUMMARY:\n",
      "The term TYPICAL, with reference to a table, means that the table\n",
      "  used for the image is identical to the sample table provided\n",
      "  in the non-binding informative annex of the JPEG specification\n",
  });
  rule();
}

void print_about_screen() {
  rule();
  lines({
      "TALVERN TECHNOLOGY CORPORATION\n",
      "Talvern Technology Corporation builds software tools for engineers\n",
      "  who work with digital images: inspectors, converters and test\n",
      "  suites for the still-image compression standards, written for\n",
      "  the personal computers found on every engineering desk.\n",
      "Our consulting group helps manufacturers bring image compression\n",
      "  into scanners, cameras, printers and document archives.\n",
      "Custom versions of our tools are available for embedded systems,\n",
      "  for batch processing of large image archives, and for the\n",
      "  verification of encoders against the JPEG standard.\n",
  });
  rule();
  lines({
      "Send inquiries and suggested adaptations of this program to:\n",
      "     Talvern Technology Corporation, 1418 Harbor Point Drive, Suite 210\n",
      "     Lakeport, Michigan 48059  USA\n",
      "     Telephone (810) 555-0142    Fax (810) 555-0197\n",
  });
  rule();
}

void print_title_screen(const std::string& program_name) {
  rule();
  lines({
      "Copyright (c) 1993 Talvern Technology Corporation. All rights reserved.\n",
      "                      Portions may be reproduced with this notice intact.\n",
      "QUORVEX Version: 1.1  8 April 93\n",
  });
  rule();
  lines({
      "This program may be copied and passed on to others free of charge,\n",
      "  provided that it is passed on whole and unchanged, together with\n",
      "  this notice and its help and information screens.\n",
      "No fee beyond the cost of the copying medium may be charged for it.\n",
      "Talvern Technology Corporation gives no warranty of any kind.\n",
  });
  rule();
  platform::emit(" Syntax:  %s -h\n", program_name.c_str());
  platform::emit("    Display ABSTRACT and help screen for full syntax of all options\n");
  rule();
}

void print_version() { platform::emit("quorvex %s\n", QUORVEX_VERSION); }

}  // namespace cli
