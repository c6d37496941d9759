#include "platform/spooler.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace plovex::platform {
namespace {

using namespace std::chrono_literals;
using Clock = SpoolerClock;

// A listing's waits on the socket last this long, each followed by a look at its deadline.
constexpr auto kListingTick = 20ms;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Message = std::unique_ptr<ipp_t, IppDelete>;

// A service never prompts: a server that wants a password gets none.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

// After a silent tick of a wait that ends at a deadline: wait on while the deadline lies ahead.
int before_deadline(http_t*, void* end) {
  return Clock::now() < *static_cast<const Clock::time_point*>(end) ? 1 : 0;
}

// After a job's wait of its step quiet (or what was left of the job) in which no byte moved:
// give up. libcups starts every wait afresh once a byte has moved, so only silence ends one.
int give_up(http_t*, void*) {
  return 0;
}

double in_seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One connection to the configured server (CUPS_SERVER, client.conf or the local default) and
// the rule its waits follow: with a deadline (a listing, a cancel) every wait, the connect
// included, ends at the deadline; a job's waits end after step_quiet of silence, and no step
// starts after the job's end.
class Connection {
 public:
  enum class Patience { deadline, job };

  Connection(Patience patience, Clock::time_point end,
             Clock::duration step_quiet = kSpoolerStepQuiet)
      : patience_(patience), end_(end), step_quiet_(step_quiet) {
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto connect_within =
        patience_ == Patience::job ? std::min<Clock::duration>(step_quiet_, left) : left;
    cupsSetPasswordCB2(no_password, nullptr);  // per thread, like the rest of libcups' settings
    // httpConnect2 tries every address of the server within the given milliseconds.
    http_ = httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
        std::max(
            1, static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(connect_within).count())),
        nullptr);
    if (http_ && patience_ == Patience::deadline) {
      httpSetTimeout(http_, in_seconds(kListingTick), before_deadline, &end_);
    }
  }
  ~Connection() {
    if (http_) httpClose(http_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  http_t* http() const { return http_; }

  // Before each call that may wait: false when the time for it is up. A job's step may wait
  // step_quiet without progress, or what is left of the job when that is less.
  bool next_step() {
    const auto left = end_ - Clock::now();
    if (!http_ || left <= Clock::duration::zero()) return false;
    if (patience_ == Patience::job) {
      httpSetTimeout(http_, in_seconds(std::min<Clock::duration>(step_quiet_, left)), give_up,
                     nullptr);
    }
    return true;
  }

 private:
  Patience patience_;
  Clock::time_point end_;  // the deadline's callback reads it: the connection stays in place
  Clock::duration step_quiet_;
  http_t* http_ = nullptr;
};

bool succeeded(const Message& response) {
  return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
}

// Sends the request and reads the answer. Unlike cupsDoRequest it adds no wait of libcups' own
// (a second for "100 Continue") and no second connection after a failure, so every wait is one
// the connection's rule governs. None unless the scheduler answered.
Message exchange(Connection& connection, Message request, const char* resource) {
  if (!connection.next_step()) return nullptr;
  http_t* http = connection.http();
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  httpSetLength(http, ippLength(request.get()));
  if (httpPost(http, resource) != 0) return nullptr;
  for (ipp_state_t state; (state = ippWrite(http, request.get())) != IPP_STATE_DATA;) {
    if (state == IPP_STATE_ERROR) return nullptr;
  }
  return Message(cupsGetResponse(http, resource));
}

std::string printer_uri(const std::string& printer) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  return uri;
}

ipp_t* job_request(ipp_op_t op, const std::string& printer) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri(printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// IPP Create-Job on the given connection (cupsCreateJob would look the printer up again on
// connections of its own, without the time-out), for a job held until it is released: one that
// is given up on never prints, whenever the scheduler gets to its document. The job's requests
// go through cupsDoRequest and cupsStartDocument, which answer a scheduler that asks for
// authentication; their own waits (a second for "100 Continue", a connect when they connect
// again) are few and short beside a step's. The job id, or 0.
int create_held_job(Connection& connection, const std::string& printer, const std::string& title) {
  if (!connection.next_step()) return 0;
  ipp_t* request = job_request(IPP_OP_CREATE_JOB, printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  Message response(cupsDoRequest(connection.http(), request, ("/printers/" + printer).c_str()));
  if (!succeeded(response)) return 0;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return id ? ippGetInteger(id, 0) : 0;
}

// An IPP request on one job of the printer; true when the scheduler answered that it was done.
bool job_operation(Connection& connection, ipp_op_t op, const std::string& printer, int job_id) {
  if (!connection.next_step()) return false;
  ipp_t* request = job_request(op, printer);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  return succeeded(Message(cupsDoRequest(connection.http(), request, "/jobs/")));
}

// One raw document that ends the job. False unless the scheduler took it.
bool send_document(Connection& connection, const std::string& printer, int job_id,
                   const std::string& title, std::span<const std::uint8_t> data) {
  http_t* http = connection.http();
  if (!connection.next_step() || cupsStartDocument(http, printer.c_str(), job_id, title.c_str(),
                                                   CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    return false;
  }
  http_status_t written = HTTP_STATUS_CONTINUE;
  if (!data.empty()) {
    if (!connection.next_step()) return false;
    written = cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data()), data.size());
  }
  // The connection failed: no answer will come, and waiting for one would add a step's wait.
  if (written == HTTP_STATUS_ERROR || !connection.next_step()) return false;
  // The scheduler's own answer, not cupsFinishDocument's, which reports the last status seen
  // even when no answer came.
  Message response(cupsGetResponse(http, ("/printers/" + printer).c_str()));
  return written == HTTP_STATUS_CONTINUE && succeeded(response);
}

std::vector<SpoolerPrinter> list_printers(Connection::Patience patience, Clock::time_point end,
                                          Clock::duration step_quiet = kSpoolerStepQuiet) {
  Connection connection(patience, end, step_quiet);
  if (!connection.http()) return {};
  // One CUPS-Get-Printers request: unlike cupsGetDests2 it does not wait for network browsing.
  Message request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
  static const char* const kAttributes[] = {"printer-name", "device-uri"};
  ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                nullptr, kAttributes);
  Message response = exchange(connection, std::move(request), "/");
  if (!succeeded(response)) return {};

  std::vector<SpoolerPrinter> printers;
  SpoolerPrinter current;
  bool in_printer = false;
  auto finish = [&] {
    if (in_printer && !current.name.empty()) printers.push_back(std::move(current));
    current = {};
    in_printer = false;
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response.get()); attr;
       attr = ippNextAttribute(response.get())) {
    const char* name = ippGetName(attr);
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || !name) {  // a separator between printers
      finish();
      continue;
    }
    in_printer = true;
    const char* value = ippGetString(attr, 0, nullptr);
    if (!value) continue;
    if (std::string_view(name) == "printer-name") current.name = value;
    if (std::string_view(name) == "device-uri") current.port = value;
  }
  finish();
  return printers;
}

}  // namespace

std::vector<SpoolerPrinter> list_spooler_printers() {
  return list_printers(Connection::Patience::deadline, Clock::now() + kSpoolerListingLimit);
}

std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name,
                                                   Clock::time_point job_end,
                                                   const SpoolerLimits& limits) {
  for (auto& printer : list_printers(Connection::Patience::job, job_end, limits.step_quiet)) {
    if (printer.name == name) return std::move(printer);
  }
  return std::nullopt;
}

RawJobOutcome submit_raw_job(const std::string& printer, const std::string& title,
                             std::span<const std::uint8_t> data, Clock::time_point job_end,
                             const SpoolerLimits& limits) {
  Connection connection(Connection::Patience::job, job_end, limits.step_quiet);
  if (!connection.http()) return {Error{"httpConnect2 failed"}};
  const int job_id = create_held_job(connection, printer, title);
  if (job_id <= 0) return {Error{"cupsCreateJob failed"}};
  // The release is the last step of handing the document over, and fails with its text. A
  // release that found no answer is given up on like the rest: the cancel that follows wins
  // unless the scheduler had already acted on the release when it fell silent.
  if (!send_document(connection, printer, job_id, title, data) ||
      !job_operation(connection, IPP_OP_RELEASE_JOB, printer, job_id)) {
    return {Error{"cupsFinishDocument failed"}, job_id};
  }
  return {success()};
}

Result<void> cancel_raw_job(const std::string& printer, int job_id, Clock::time_point end) {
  Connection connection(Connection::Patience::deadline, end);
  if (!connection.http()) return Error{"httpConnect2 failed"};
  if (!job_operation(connection, IPP_OP_CANCEL_JOB, printer, job_id)) {
    return Error{cupsLastErrorString()};
  }
  return success();
}

}  // namespace plovex::platform
