#include "platform/spooler.hpp"

#include <cups/cups.h>

#include <chrono>
#include <memory>

namespace plovex::platform {
namespace {

using namespace std::chrono_literals;

// How long a call may wait on the scheduler without progress. A listing stays well inside the
// presence check's two seconds (libcups adds up to one second of its own while it waits for the
// scheduler to accept the request); a job's steps may take longer on a busy scheduler.
constexpr auto kListingTimeout = 500ms;
constexpr auto kJobTimeout = 2s;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Response = std::unique_ptr<ipp_t, IppDelete>;

// A service never prompts: a server that wants a password gets none.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

// Called when a wait on the scheduler times out: give up instead of waiting again.
int give_up(http_t*, void*) {
  return 0;
}

// A connection to the configured server (CUPS_SERVER, client.conf or the local default) on which
// every wait, the connect included, ends after timeout without progress.
Connection connect_server(std::chrono::milliseconds timeout) {
  cupsSetPasswordCB2(no_password, nullptr);  // per thread, like the rest of libcups' settings
  Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                               static_cast<int>(timeout.count()), nullptr));
  if (http)
    httpSetTimeout(http.get(), std::chrono::duration<double>(timeout).count(), give_up, nullptr);
  return http;
}

bool succeeded(const Response& response) {
  return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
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
// connections of its own, without the time-out). The job id, or 0.
int create_job(http_t* http, const std::string& printer, const std::string& title) {
  ipp_t* request = job_request(IPP_OP_CREATE_JOB, printer);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  Response response(cupsDoRequest(http, request, ("/printers/" + printer).c_str()));
  if (!succeeded(response)) return 0;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return id ? ippGetInteger(id, 0) : 0;
}

// IPP Cancel-Job, so that a job whose document was refused does not wait for one.
void cancel_job(http_t* http, const std::string& printer, int job_id) {
  ipp_t* request = job_request(IPP_OP_CANCEL_JOB, printer);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  Response(cupsDoRequest(http, request, "/jobs/"));
}

// One raw document that ends the job. False unless the scheduler took it; a job whose document
// the scheduler refused is cancelled.
bool send_document(http_t* http, const std::string& printer, int job_id, const std::string& title,
                   std::span<const std::uint8_t> data) {
  if (cupsStartDocument(http, printer.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    return false;
  }
  bool written =
      data.empty() || cupsWriteRequestData(http, reinterpret_cast<const char*>(data.data()),
                                           data.size()) == HTTP_STATUS_CONTINUE;
  // The scheduler's own answer, not cupsFinishDocument's, which reports the last status seen
  // even when no answer came.
  Response response(cupsGetResponse(http, ("/printers/" + printer).c_str()));
  if (written && succeeded(response)) return true;
  if (response) cancel_job(http, printer, job_id);
  return false;
}

std::vector<SpoolerPrinter> list_printers(std::chrono::milliseconds timeout) {
  Connection http = connect_server(timeout);
  if (!http) return {};
  // One CUPS-Get-Printers request: unlike cupsGetDests2 it does not wait for network browsing.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttributes[] = {"printer-name", "device-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kAttributes);
  Response response(cupsDoRequest(http.get(), request, "/"));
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
  return list_printers(kListingTimeout);
}

std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name) {
  for (auto& printer : list_printers(kJobTimeout)) {
    if (printer.name == name) return std::move(printer);
  }
  return std::nullopt;
}

Result<void> submit_raw_job(const std::string& printer, const std::string& title,
                            std::span<const std::uint8_t> data) {
  Connection http = connect_server(kJobTimeout);
  if (!http) return Error{"httpConnect2 failed"};
  int job_id = create_job(http.get(), printer, title);
  if (job_id <= 0) return Error{"cupsCreateJob failed"};
  if (!send_document(http.get(), printer, job_id, title, data)) {
    return Error{"cupsFinishDocument failed"};
  }
  return success();
}

}  // namespace plovex::platform
