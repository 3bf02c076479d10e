// The printer bridge: flat C functions over the CUPS client library (plain
// records, NUL-terminated UTF-8 texts, integer result codes). Everything talks
// to the local scheduler (CUPS_SERVER, ~/.cups/client.conf or the system
// socket) and blocks until it has answered, so callers run these on worker
// threads, never on the main thread or a service's executor.
//
// Ownership: what a KVCopy… function returns belongs to the caller and is freed
// with the matching function: KVFreePrinters for the printer array,
// KVFreeJobStatus for the texts of a KVJobStatus, KVFreeBytes (alias
// KVFreeString) for every other buffer or string.
//
// Result codes: copying functions return NULL for failure; functions that
// create or find something return an id or -1 (KVFindPrintJob: 0 for none);
// the others return 0 for success and -1 for failure. An IPP status of 0x0400
// or above counts as failure everywhere.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One local CUPS queue. All strings are heap copies owned by the array.
typedef struct KVPrinterRecord {
  char* name;          // queue name
  char* info;          // printer-info, "" when absent
  char* location;      // printer-location, "" when absent
  char* makeAndModel;  // printer-make-and-model, "" when absent
  char* stateReasons;  // printer-state-reasons as CUPS lists them, "" when absent
  int32_t state;       // printer-state (3 idle, 4 processing, 5 stopped), 0 when unknown
  int32_t accepting;   // 1 "true", 0 "false", -1 anything else or absent
  int32_t isDefault;   // 1 for the user's default destination
} KVPrinterRecord;

// One CUPS job's state. The texts are never NULL and hold at most 4095 bytes.
typedef struct KVJobStatus {
  int32_t jobState;   // job-state (3 pending … 9 completed), 0 when unknown
  int32_t ippStatus;  // status of the answer, or the library's last error
  char* jobStateReasons;
  char* jobStateMessage;
  char* printerStateReasons;
} KVJobStatus;

// The largest document block and job template accepted.
#define KV_PRINT_BLOCK_MAX 1048576
#define KV_JOB_TEMPLATE_MAX 4096

// The real queues (instances skipped). *count gets the number of filled
// records (the array may be longer). NULL with *failed = 1 when CUPS reported
// an error or memory ran out; NULL with *failed = 0 when there are no queues.
KVPrinterRecord* KVCopyPrinters(int32_t* count, int32_t* failed);
void KVFreePrinters(KVPrinterRecord* printers, int32_t count);

// Create-Job on printer with the title and the basic options (NULL or "" for
// sides, media and colorMode sends no such attribute), then the attributes of
// the job template (a binary IPP message of job attributes, at most
// KV_JOB_TEMPLATE_MAX bytes) replacing them. Returns the CUPS job id, or -1;
// a refused template reaches no scheduler.
int32_t KVCreatePrintJobWithSettings(const char* printer, const char* title, int32_t copies,
                                     const char* sides, const char* media, const char* colorMode,
                                     const uint8_t* settings, int32_t settingsLength);

// The same without a job template.
int32_t KVCreatePrintJob(const char* printer, const char* title, int32_t copies, const char* sides,
                         const char* media, const char* colorMode);

// The Create-Job request that KVCreatePrintJobWithSettings would send, as one
// binary IPP message in a buffer of exactly *length bytes; NULL, length 0,
// when it would be refused. Talks to no scheduler.
uint8_t* KVCopyPreparedPrintJob(const char* printer, const char* title, int32_t copies,
                                const char* sides, const char* media, const char* colorMode,
                                const uint8_t* settings, int32_t settingsLength, int32_t* length);

// Streaming one document into a created job. The open document belongs to the
// calling thread and has its own connection to the scheduler: begin, every
// write and end must be called from the same thread, and another thread may
// stream another document at the same time. Other bridge calls on that thread
// in between are fine. A thread that ends (or begins again) with a document
// still open abandons it.
int32_t KVBeginPrintDocument(const char* printer, int32_t jobId, const char* format);
// At most KV_PRINT_BLOCK_MAX bytes per block.
int32_t KVWritePrintBlock(const uint8_t* bytes, int32_t length);
int32_t KVEndPrintDocument(const char* printer);
// Begin, the whole buffer (1 byte to 20 MiB) in pieces, end.
int32_t KVSendPrintDocument(const char* printer, int32_t jobId, const uint8_t* bytes,
                            int32_t length, const char* format);

KVJobStatus KVCopyJobStatus(const char* printer, int32_t jobId);
void KVFreeJobStatus(KVJobStatus* status);

// The id of the only job of printer titled exactly title (every user, every
// state); 0 when none (or the list cannot be read), -1 when several.
int32_t KVFindPrintJob(const char* printer, const char* title);

// Cancels without purging. An open document of this thread for the same job is
// abandoned first.
int32_t KVCancelPrintJob(const char* printer, int32_t jobId);

// The Get-Printer-Attributes answer ("all", "media-col-database") as one
// binary IPP message in a buffer of exactly *length bytes; NULL, length 0, on
// failure.
uint8_t* KVCopyPrinterCapabilities(const char* printer, int32_t* length);

// The queue's device-uri ("" when it has none), or NULL when there is no such
// queue.
char* KVCopyQueueURI(const char* queue);

// CUPS-Create-Local-Printer for queue on deviceURI; returns the library's name
// of the resulting IPP status (such as "successful-ok"), never NULL.
char* KVCreateProbeQueue(const char* queue, const char* deviceURI);

void KVFreeBytes(void* pointer);
void KVFreeString(void* pointer);

#ifdef __cplusplus
}
#endif
