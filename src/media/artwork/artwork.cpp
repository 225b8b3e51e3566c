/*
 * Uploads a cover image: it reads the whole stream into memory, sends it as one POST with the
 * account token header, collects the reply text through a write callback, and turns the JSON reply
 * into the image hash or an error. init copies the configured server address into the API package.
 * libcurl's global setup runs only once per process, before the first upload.
 */
#include "media/artwork/artwork.h"

#include <curl/curl.h>

#include <iterator>
#include <memory>
#include <mutex>

#include "cloud/account/account.h"
#include "core/util/json.h"
#include "schema/api/records.h"

namespace omnel::artwork {
namespace {

// This is the libcurl write callback, and it appends each chunk to the reply string. Returning the
// full byte count tells libcurl the chunk was taken; any smaller count would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

void init() { apiv1::ArtworkServerUrl = ServerUrl; }

util::Result<std::string> Upload(std::istream& image) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string body((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
  // Without a token source the header is still sent, with an empty value.
  const std::string token = account::Tokens() ? account::Tokens()->Get() : "";

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return util::Error("could not create artwork upload request: curl_easy_init failed");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string h : {"x-nimb-access-token: " + token, std::string("Content-Type: application/octet-stream")}) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return util::Error("could not create artwork upload request: out of memory");
    // curl_slist_append returns the list head, which after the first append is the pointer already
    // held. Releasing before reset keeps reset from freeing the very list it is about to hold.
    headers.release();
    headers.reset(next);
  }
  std::string reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, UploadUrl.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
    return util::Error(curl_easy_strerror(rc), util::ErrorKind::Unavailable);
  }
  // The status code is not looked at: the answer's own fields say how it went.
  auto parsed = util::ParseJson(reply);
  util::Error bad;
  if (!parsed.ok()) {
    bad = parsed.error();
  } else if (!parsed->is_object()) {
    bad = util::Error("not a JSON object");
  } else {
    // When several keys have the wrong type, the last one checked is the one reported.
    for (const char* key : {"result", "hash", "error"}) {
      if (auto it = parsed->find(key); it != parsed->end() && !it->is_string() && !it->is_null()) {
        bad = util::Error(std::string("\"") + key + "\" is not a text");
      }
    }
  }
  if (bad) return util::Error::Wrap("could not decode artwork upload response", bad);
  const std::string error = parsed->value("error", "");
  if (!error.empty()) return util::Error(error);
  const std::string hash = parsed->value("hash", "");
  if (hash.empty()) return util::Error("hash string is empty");
  return hash;
}

}  // namespace omnel::artwork
