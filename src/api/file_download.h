#pragma once

#include "api/http_stream.h"

#include <QMessageLogger>
#include <QString>

#include <functional>

namespace orvanta {

// A GET whose body becomes a file (stored tracks, update installers), with one policy for
// what a finished file is:
// - the body goes into `<target>.part`, created with owner-only permissions and never through
//   a link at that name;
// - a body that is silent for the request's time limit has stalled: it is asked again from the
//   byte where it stopped (Range) at most `maxResumes` times, and a server that sends the
//   whole body instead starts the file over; past that the download fails;
// - where the length is known (a Content-Length on an unencoded body) the body must have
//   exactly that length; a body larger than `maxBytes` fails as soon as it is;
// - the data is put on the disk (fsync, on a pool thread) before the partial file is renamed
//   over the target in one step, replacing what was there;
// - on any failure or cancellation the partial file is deleted and the target is untouched.
// UI thread.
namespace FileDownload {

inline constexpr auto partialSuffix = ".part";

struct Options
{
    // The request of the whole body. Its time limit bounds the start of each response and
    // every silence in the body; `cancelled` and `wakeOn` hold for the body as well.
    HttpStream::Request request;
    int maxResumes = 0;
    qint64 maxBytes = 0; // 0: no cap
    // The share of the announced length received so far, after every chunk, when a length is
    // announced.
    std::function<void(double)> progress;
    // Where the download logs why it failed (one line naming `what`, a literal); none: lcApi.
    QMessageLogger::CategoryFunction category = nullptr;
    const char *what = "download";
};

// Downloads into `target`; whether the complete body is there now. An existing file at
// `target` is replaced only by a complete body. A cancellation is not logged.
QCoro::Task<bool> toFile(QString target, Options options);

} // namespace FileDownload

} // namespace orvanta
