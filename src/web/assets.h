#pragma once
// The page's files, compiled into the program from resources/web/ (a generated table), so the
// page needs nothing from another site and nothing from the disk.
#include <cstddef>
#include <span>
#include <string_view>

namespace tavo::web {

struct WebAsset {
    const char* name;  // the file name, served at "/<name>"
    const unsigned char* data;
    size_t size;
};

std::span<const WebAsset> WebAssets();  // the generated table
const WebAsset* FindWebAsset(std::string_view name);
// By extension: html, css, js, svg, png, ico; other files are octet streams.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace tavo::web
