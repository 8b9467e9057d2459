// libjpeg's errors turned into a jump back to the caller's setjmp, with the
// library's warnings silenced. The function that calls setjmp keeps no
// object with a destructor in its own frame, so the jump skips only the
// library's frames.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace plumwick::media {

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] inline void jpeg_jump_back(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

inline void jpeg_no_message(j_common_ptr, int) {}

inline jpeg_error_mgr* jpeg_jumping_errors(JpegErrors& errors) {
  jpeg_error_mgr* mgr = jpeg_std_error(&errors.base);
  mgr->error_exit = jpeg_jump_back;
  mgr->emit_message = jpeg_no_message;
  return mgr;
}

}  // namespace plumwick::media
