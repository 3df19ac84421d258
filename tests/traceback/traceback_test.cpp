// traceback::add_entry and its code-object cache, driven from an embedded interpreter.
//
// The cache is process-wide and never emptied, so every test that needs a miss uses lines no
// entry has used before, and tests compare counts before and after rather than absolute ones.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kavo/ref.h"
#include "kavo/traceback/code_cache.h"
#include "kavo/traceback/traceback.h"

namespace kavo::traceback {
namespace {

using detail::code_cache;
using detail::code_cache_access;
using detail::code_cache_writer_bit;

constexpr const char* file = "src/kavo/numpy";
constexpr const char* dct2dlt = "kavo.numpy.dct2dlt";
constexpr const char* init = "init kavo.numpy";

// The first of `n` lines that no entry has used yet in this process.
int fresh_lines(int n) {
  static int next = 1000;
  return std::exchange(next, next + n);
}

std::string text(PyObject* unicode) { return PyUnicode_AsUTF8(unicode); }

// What the head entry of an exception's traceback says.
struct Entry {
  Ref code;  // the frame's code object
  std::string name;
  std::string qualname;
  std::string file;
  long line = 0;  // tb_lineno
  // Compared by identity only (the exception may be gone):
  PyObject* globals = nullptr;  // the frame's globals
  PyObject* next = nullptr;     // the traceback below the head
};

class Traceback : public ::testing::Test {
 protected:
  void SetUp() override {
    globals_ = Ref{PyDict_New()};
    ASSERT_TRUE(globals_);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "np", Py_Ellipsis), 0);
  }
  void TearDown() override {
    EXPECT_EQ(code_cache_access.load(), 0);
    EXPECT_FALSE(PyErr_Occurred());
    PyErr_Clear();
  }

  // Raises ValueError, adds one entry and takes the exception.
  Ref raise_with_entry(const char* name, int line, const char* file_name = file) {
    PyErr_SetString(PyExc_ValueError, "failed");
    add_entry(name, line, file_name, globals_.get());
    return Ref{PyErr_GetRaisedException()};
  }

  Ref globals_;
};

Entry head_entry(PyObject* exception) {
  Entry entry;
  Ref traceback{PyException_GetTraceback(exception)};
  if (!traceback) return entry;
  auto* tb = reinterpret_cast<PyTracebackObject*>(traceback.get());
  entry.code = Ref{reinterpret_cast<PyObject*>(PyFrame_GetCode(tb->tb_frame))};
  auto* code = reinterpret_cast<PyCodeObject*>(entry.code.get());
  entry.name = text(code->co_name);
  entry.qualname = text(code->co_qualname);
  entry.file = text(code->co_filename);
  Ref line{PyObject_GetAttrString(traceback.get(), "tb_lineno")};
  entry.line = PyLong_AsLong(line.get());
  Ref globals{PyFrame_GetGlobals(tb->tb_frame)};
  entry.globals = globals.get();
  entry.next = reinterpret_cast<PyObject*>(tb->tb_next);
  return entry;
}

bool cached(const char* name, int line, const char* file_name = file) {
  Ref code{reinterpret_cast<PyObject*>(detail::cached_code({line, name, file_name}))};
  return bool(code);
}

TEST_F(Traceback, EntryNamesFunctionFileLineAndGlobals) {
  Ref exception = raise_with_entry(dct2dlt, 28);
  ASSERT_TRUE(exception);
  Entry entry = head_entry(exception.get());
  ASSERT_TRUE(entry.code);
  EXPECT_EQ(entry.name, dct2dlt);
  EXPECT_EQ(entry.qualname, dct2dlt);
  EXPECT_EQ(entry.file, file);
  EXPECT_EQ(entry.line, 28);
  EXPECT_EQ(entry.globals, globals_.get());
  EXPECT_EQ(entry.next, nullptr);
}

// A miss sets the pending exception aside while the code object is made: afterwards the same
// exception object is pending, of the same type, with the old traceback below the new entry.
TEST_F(Traceback, MissKeepsTheSameExceptionTypeAndTraceback) {
  const int line = fresh_lines(2);
  Ref first = raise_with_entry(init, line);
  Ref old_traceback{PyException_GetTraceback(first.get())};
  ASSERT_TRUE(old_traceback);

  PyErr_SetString(PyExc_KeyError, "failed");
  Ref exception{PyErr_GetRaisedException()};
  PyException_SetTraceback(exception.get(), old_traceback.get());
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  PyErr_SetRaisedException(Py_NewRef(exception.get()));
  std::int32_t count = code_cache.count;

  add_entry(dct2dlt, line + 1, file, globals_.get());

  EXPECT_EQ(code_cache.count, count + 1);  // it was a miss
  Ref pending{PyErr_GetRaisedException()};
  EXPECT_EQ(pending.get(), exception.get());
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(pending.get())), type);
  Entry entry = head_entry(pending.get());
  EXPECT_EQ(entry.line, line + 1);
  EXPECT_EQ(entry.next, old_traceback.get());
}

// Entries share a code object exactly when line, function name and file name all agree, whether
// or not the texts are the same pointers.
TEST_F(Traceback, CodeObjectIsSharedPerLineNameAndFile) {
  static const char dct2dlt_copy[] = "kavo.numpy.dct2dlt";
  static const char other_file[] = "src/kavo/other";
  const int line = fresh_lines(2);
  struct Case {
    const char* name;
    int line;
    const char* file_name;
    bool shared;
  };
  const Case cases[] = {
      {dct2dlt, line, file, true},        {dct2dlt_copy, line, file, true}, {init, line, file, false},
      {dct2dlt, line, other_file, false}, {dct2dlt, line + 1, file, false},
  };
  Entry first = head_entry(raise_with_entry(dct2dlt, line).get());
  for (const Case& c : cases) {
    Entry entry = head_entry(raise_with_entry(c.name, c.line, c.file_name).get());
    EXPECT_EQ(entry.code.get() == first.code.get(), c.shared) << c.name << " " << c.line;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.file, c.file_name);
    EXPECT_EQ(entry.line, c.line);
  }
}

// After an import that failed at a line, an error of a callable at the same line names the
// callable, not the import.
TEST_F(Traceback, FailedImportDoesNotRenameLaterEntries) {
  const int line = fresh_lines(1);
  Entry import_entry = head_entry(raise_with_entry(init, line).get());
  Entry call_entry = head_entry(raise_with_entry(dct2dlt, line).get());
  EXPECT_EQ(import_entry.name, init);
  EXPECT_EQ(call_entry.name, dct2dlt);
  EXPECT_EQ(head_entry(raise_with_entry(init, line).get()).code.get(), import_entry.code.get());
}

// Fills the table past its next multiple of 64, inserting in scrambled line order so that
// entries also go in between existing ones. In a fresh process: 65 lines, 64 entries, then 128.
TEST_F(Traceback, TableGrowsBy64AndKeepsFindingEveryEntry) {
  const std::int32_t start = code_cache.count;
  const std::int32_t boundary = (start / 64 + 1) * 64;
  const int lines = boundary + 1 - start;
  const int base = fresh_lines(lines);
  std::vector<Ref> codes(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) {
    const int offset = (i * 37) % lines;
    if (code_cache.count == boundary) {
      EXPECT_EQ(code_cache.capacity, boundary);
    }
    codes[std::size_t(offset)] = std::move(head_entry(raise_with_entry(dct2dlt, base + offset).get()).code);
  }
  ASSERT_EQ(code_cache.count, boundary + 1);
  EXPECT_EQ(code_cache.capacity, boundary + 64);
  for (std::int32_t i = 0; i < code_cache.count; ++i) {
    const detail::CodeCacheEntry& entry = code_cache.entries[i];
    if (i > 0) {
      EXPECT_LE(code_cache.entries[i - 1].key.line, entry.key.line);
    }
    Ref found{reinterpret_cast<PyObject*>(detail::cached_code(entry.key))};
    EXPECT_EQ(found.get(), reinterpret_cast<PyObject*>(entry.code)) << "line " << entry.key.line;
  }
  for (int offset = 0; offset < lines; ++offset) {
    Entry entry = head_entry(raise_with_entry(dct2dlt, base + offset).get());
    EXPECT_EQ(entry.code.get(), codes[std::size_t(offset)].get()) << "line " << base + offset;
  }
  EXPECT_EQ(code_cache.count, boundary + 1);
}

// While a writer holds the cache, a reader takes the miss path: it makes a code object for this
// entry only, still adds the entry, and does not wait.
TEST_F(Traceback, ReaderSeeingTheWriterBitStillAddsAnEntry) {
  const int line = fresh_lines(2);
  Entry cached_entry = head_entry(raise_with_entry(dct2dlt, line).get());
  const std::int32_t count = code_cache.count;

  code_cache_access.store(code_cache_writer_bit);
  Entry known = head_entry(raise_with_entry(dct2dlt, line).get());
  Entry unknown = head_entry(raise_with_entry(dct2dlt, line + 1).get());
  EXPECT_EQ(code_cache_access.load(), code_cache_writer_bit);
  code_cache_access.store(0);

  EXPECT_TRUE(known.code);
  EXPECT_NE(known.code.get(), cached_entry.code.get());
  EXPECT_EQ(known.line, line);
  EXPECT_EQ(unknown.line, line + 1);
  EXPECT_EQ(code_cache.count, count);
  EXPECT_FALSE(cached(dct2dlt, line + 1));
}

// A writer whose compare-and-swap fails (a reader is inside) uses its code object for its own
// entry and does not cache it.
TEST_F(Traceback, WriterLosingTheSwapDoesNotCache) {
  const int line = fresh_lines(1);
  const std::int32_t count = code_cache.count;
  code_cache_access.store(1);
  Entry entry = head_entry(raise_with_entry(dct2dlt, line).get());
  EXPECT_EQ(code_cache_access.load(), 1);
  code_cache_access.store(0);

  EXPECT_EQ(entry.line, line);
  EXPECT_EQ(code_cache.count, count);
  EXPECT_FALSE(cached(dct2dlt, line));
  head_entry(raise_with_entry(dct2dlt, line).get());  // now the swap succeeds
  EXPECT_TRUE(cached(dct2dlt, line));
}

// When the code object cannot be made, its error is what is pending and no entry is added. A
// name that is not UTF-8 makes the creation fail.
TEST_F(Traceback, FailedCodeCreationLeavesItsErrorAndNoEntry) {
  const std::int32_t count = code_cache.count;
  Ref exception = raise_with_entry("\xff", fresh_lines(1));
  ASSERT_TRUE(exception);
  EXPECT_TRUE(PyErr_GivenExceptionMatches(exception.get(), PyExc_UnicodeDecodeError));
  EXPECT_FALSE(head_entry(exception.get()).code);
  EXPECT_EQ(code_cache.count, count);
}

// When the frame cannot be made (here: globals that are not a dict), no entry is added and the
// frame's error is pending.
TEST_F(Traceback, FailedFrameCreationAddsNoEntry) {
  Ref not_a_dict{PyList_New(0)};
  PyErr_SetString(PyExc_ValueError, "failed");
  add_entry(dct2dlt, 701, file, not_a_dict.get());
  Ref exception{PyErr_GetRaisedException()};
  ASSERT_TRUE(exception);
  EXPECT_FALSE(PyErr_GivenExceptionMatches(exception.get(), PyExc_ValueError));
  EXPECT_FALSE(head_entry(exception.get()).code);
}

TEST_F(Traceback, WithoutPendingExceptionNothingHappens) {
  add_entry(dct2dlt, 801, file, globals_.get());
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
}  // namespace kavo::traceback

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  Py_InitializeEx(0);
  int result = RUN_ALL_TESTS();
  if (Py_FinalizeEx() < 0) result = 1;
  return result;
}
