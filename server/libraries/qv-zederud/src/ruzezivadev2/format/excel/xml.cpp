/*
 * Parses one XML part of a workbook with expat and passes its events to an XmlHandler, with the
 * parser's memory capped per part. parse_part installs a thread-local Budget through ParserGuard,
 * so every allocation expat makes through counted_malloc, counted_realloc and counted_free is
 * charged to that part. Input is read straight into expat's buffer in chunks. Start, end and text
 * events go through Context::guarded, which turns a failed Status or an exception into the first
 * stored error and stops the parser. That stored error is returned ahead of expat's own error
 * code.
 */
#include "ruzezivadev2/format/excel/xml.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include <expat.h>
#include <fmt/format.h>

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// Each round asks expat for a buffer of this many bytes and reads the part straight into it.
constexpr std::size_t kChunk = 64 * 1024;

// Expat's allocations, counted against the parse running on this thread.
struct Budget {
  std::size_t used = 0;
  // cap is the parser_memory bound; used is the total size of live blocks, not counting their
  // headers.
  std::size_t cap;
};
// Set only while a ParserGuard lives on this thread; while it is null, allocations are not
// counted.
thread_local Budget* t_budget = nullptr;
// Each block starts with a header of this size holding its requested size, so free and realloc
// know what to subtract; max_align_t keeps the returned pointer aligned as malloc's is.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_malloc(std::size_t size) {
  // Written as cap - used so it cannot overflow; with cap 100, used 90 and size 20, 20 > 10
  // returns null, which expat reports as running out of memory.
  if (t_budget != nullptr && size > t_budget->cap - t_budget->used) return nullptr;
  auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (base == nullptr) return nullptr;
  std::memcpy(base, &size, sizeof size);
  if (t_budget != nullptr) t_budget->used += size;
  return base + kHeader;
}

void counted_free(void* ptr) {
  if (ptr == nullptr) return;
  auto* base = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size;
  std::memcpy(&size, base, sizeof size);
  if (t_budget != nullptr) t_budget->used -= size;
  std::free(base);
}

void* counted_realloc(void* ptr, std::size_t size) {
  if (ptr == nullptr) return counted_malloc(size);
  auto* base = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old;
  std::memcpy(&old, base, sizeof old);
  // Only growth is charged: old 40, size 60, used 90, cap 100 asks for 20 more than the 10 left
  // and is refused, while a shrink always proceeds.
  if (t_budget != nullptr && size > old && size - old > t_budget->cap - t_budget->used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(base, size + kHeader));
  // A failed realloc leaves the old block and its charge in place.
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  if (t_budget != nullptr) t_budget->used = t_budget->used - old + size;
  return grown + kHeader;
}

const XML_Memory_Handling_Suite kCounted{counted_malloc, counted_realloc, counted_free};

struct Context {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::string_view part;
  std::optional<TransporterError> error;

  void fail(TransporterError e) {
    // Only the first error is kept.
    if (!error) error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  // Runs one handler call; exceptions must not cross expat's frames.
  template <class F>
  void guarded(F&& call) {
    // Events after the first error are skipped, so that error is the one returned.
    if (error) return;
    try {
      Status status = call();
      if (!status.ok()) fail(std::move(status).error());
    } catch (const std::bad_alloc&) {
      fail(TransporterError::Excel{fmt::format("out of memory while reading part '{}'", part)});
    } catch (const std::exception& e) {
      fail(TransporterError::Excel{fmt::format("reading part '{}' failed: {}", part, e.what())});
    }
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* c = static_cast<Context*>(data);
  c->guarded([&] { return c->handler->start(local_name(name), Attributes(attributes)); });
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* c = static_cast<Context*>(data);
  c->guarded([&] { return c->handler->end(local_name(name)); });
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* c = static_cast<Context*>(data);
  c->guarded([&] { return c->handler->text(std::string_view(s, static_cast<std::size_t>(len))); });
}

// The parse stops at the start of the declaration, so none of its entities is ever defined.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<Context*>(data);
  c->fail(
      TransporterError::Excel{fmt::format("part '{}' declares a document type, which workbooks never do", c->part)});
}

class ParserGuard {
 public:
  // The previous budget is restored on destruction, so nested parses on one thread each count
  // against their own budget.
  explicit ParserGuard(Budget& budget) : previous_(t_budget) { t_budget = &budget; }
  ~ParserGuard() {
    // The parser is freed while its budget is still installed, so its frees are subtracted from
    // the same budget.
    if (parser != nullptr) XML_ParserFree(parser);
    t_budget = previous_;
  }
  XML_Parser parser = nullptr;

 private:
  Budget* previous_;
};

}  // namespace

Status parse_part(Archive& archive, std::string_view name, std::uint64_t limit, std::size_t parser_memory,
                  XmlHandler& handler) {
  QV_TRY(auto reader, archive.open_part(name, limit));
  // Each call starts a fresh budget, so every part gets the whole parser_memory.
  Budget budget{0, parser_memory};
  ParserGuard guard(budget);
  // The parser is created after the guard, so its own structures count against the budget too.
  guard.parser = XML_ParserCreate_MM(nullptr, &kCounted, nullptr);
  if (guard.parser == nullptr) return TransporterError::Excel{"out of memory creating the XML parser"};
  Context context;
  context.parser = guard.parser;
  context.handler = &handler;
  context.part = name;
  XML_SetUserData(guard.parser, &context);
  XML_SetElementHandler(guard.parser, on_start, on_end);
  XML_SetCharacterDataHandler(guard.parser, on_text);
  XML_SetStartDoctypeDeclHandler(guard.parser, on_doctype);

  auto too_big = [&] {
    return TransporterError::Excel{
        fmt::format("part '{}' holds a tag too large for the {}-byte XML parser bound", name, parser_memory)};
  };
  for (;;) {
    void* buffer = XML_GetBuffer(guard.parser, static_cast<int>(kChunk));
    // XML_GetBuffer returns null when the counted allocator refuses to grow the buffer, so the
    // budget has been reached.
    if (buffer == nullptr) return too_big();
    QV_TRY(std::size_t n, reader.read(static_cast<char*>(buffer), kChunk));
    // A read of zero bytes is the end of the part and is passed to expat as the final buffer.
    if (XML_ParseBuffer(guard.parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      // A handler's error or a refused document type comes first; otherwise expat would only
      // report that the parse was aborted.
      if (context.error) return std::move(*context.error);
      XML_Error code = XML_GetErrorCode(guard.parser);
      if (code == XML_ERROR_NO_MEMORY) return too_big();
      return TransporterError::Excel{fmt::format("malformed XML in part '{}' at line {}, column {}: {}", name,
                                                 XML_GetCurrentLineNumber(guard.parser),
                                                 XML_GetCurrentColumnNumber(guard.parser), XML_ErrorString(code))};
    }
    if (n == 0) return {};
  }
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
