#pragma once
// Upload of cover images to the artwork host; the library stores the returned hash as artworkHash.
#include <istream>
#include <string>

#include "core/util/error.h"

namespace omnel::artwork {

// The artwork host's base address (the same as the API package's default) and its upload endpoint
// (base address, no path). Both are settings; tests point them at local doubles.
inline std::string ServerUrl = "https://artwork.zelcloud.net";
inline std::string UploadUrl = "https://upload.artwork.zelcloud.net";

// Sets the API package's ArtworkServerUrl; run once at start-up, before any record is written.
void init();

// Sends the image bytes as the body of one POST to UploadUrl with the signed-in account's access
// token in "x-nimb-access-token", under a deadline of 20 seconds. Gives the image's hash.
util::Result<std::string> Upload(std::istream& image);

}  // namespace omnel::artwork
