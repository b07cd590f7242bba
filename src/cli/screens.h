// The four fixed text screens (help, information, about and title) and the
// version line.
#pragma once

#include <string>

namespace cli {

void print_help_screen(const std::string& program_name);
void print_info_screen();
void print_about_screen();
void print_title_screen(const std::string& program_name);
// "quorvex <version>", the version of the build's project().
void print_version();

}  // namespace cli
