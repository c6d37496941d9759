#include "platform/spooler.hpp"

#include <cups/cups.h>

#include <memory>

namespace plovex::platform {
namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// A service never prompts: a server that wants a password gets none.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

// A connection to the configured server (CUPS_SERVER, client.conf or the local default).
Connection connect_server() {
  cupsSetPasswordCB2(no_password, nullptr);  // per thread, like the rest of libcups' settings
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 5000, nullptr));
}

// IPP Close-Job: no more documents will follow.
void close_job(http_t* http, const std::string& printer, int job_id) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CLOSE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippDelete(cupsDoRequest(http, request, "/jobs/"));
}

}  // namespace

std::vector<SpoolerPrinter> list_spooler_printers() {
  Connection http = connect_server();
  if (!http) return {};
  // One CUPS-Get-Printers request: unlike cupsGetDests2 it does not wait for network browsing.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  static const char* const kAttributes[] = {"printer-name", "device-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kAttributes);
  std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return {};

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

std::optional<SpoolerPrinter> find_spooler_printer(const std::string& name) {
  for (auto& printer : list_spooler_printers()) {
    if (printer.name == name) return std::move(printer);
  }
  return std::nullopt;
}

Result<void> submit_raw_job(const std::string& printer, const std::string& title,
                            std::span<const std::uint8_t> data) {
  Connection http = connect_server();
  if (!http) return Error{"httpConnect2 failed"};
  int job_id = cupsCreateJob(http.get(), printer.c_str(), title.c_str(), 0, nullptr);
  if (job_id <= 0) return Error{"cupsCreateJob failed"};
  // The job exists from here on: what follows does not change the outcome.
  if (data.empty()) {
    // The scheduler refuses an empty document and would keep the job waiting for one: close
    // the job without a document instead.
    close_job(http.get(), printer, job_id);
    return success();
  }
  if (cupsStartDocument(http.get(), printer.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW, 1) ==
      HTTP_STATUS_CONTINUE) {
    cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(data.data()), data.size());
    cupsFinishDocument(http.get(), printer.c_str());
  }
  return success();
}

}  // namespace plovex::platform
