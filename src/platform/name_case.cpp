#include "platform/name_case.h"

#include <algorithm>
#include <iterator>

#include "platform/unicode_case_table.h"

namespace kelvane {

namespace {

// Code points first..last, every step-th, that Unicode upper-cases but that
// the volumes keep apart from their upper case. Measured by making a file
// under one spelling and looking it up under the other, for every pair of
// Unicode's simple case mappings, on exFAT (exfatprogs' up-case table,
// through exfat-fuse) and on NTFS (mkntfs' $UpCase, through lowntfs-3g
// -o ignore_case); a letter that either keeps apart is listed, so that a
// name is one name wherever it folds, and the volume's own answer (a
// create that finds a file there, a look-up that finds another entry)
// covers a drive that folds more. Neither volume folds a letter Unicode
// does not. The lines are:
// - symbols and variant forms that Unicode upper-cases to a letter: the
//   micro sign, dotless i, long s, the iota subscript, the Greek symbol
//   forms, Cyrillic's old variant forms;
// - final sigma: exFAT folds it with sigma, NTFS keeps it apart;
// - the titlecase digraphs (ǅ ǈ ǋ ǲ), which both keep apart;
// - letters given their case pairs after these tables were made (Georgian
//   Mkhedruli to Mtavruli, small Cherokee, most of Latin Extended-D,
//   Cyrillic and Coptic additions), and those that one of the two
//   tables folds and the other does not.
// Beyond these, neither table reaches past U+FFFF (Deseret, Osage, Adlam
// and the other scripts of the higher planes are never folded).
struct Kept {
  char32_t first, last, step;
};
constexpr Kept kept_apart[] = {
    {0x00B5, 0x00B5, 1},  // µ
    {0x0131, 0x0131, 1},  // ı
    {0x017F, 0x017F, 1},  // ſ
    {0x01C5, 0x01C5, 1},  // ǅ
    {0x01C8, 0x01C8, 1},  // ǈ
    {0x01CB, 0x01CB, 1},  // ǋ
    {0x01F2, 0x01F2, 1},  // ǲ
    {0x023F, 0x0240, 1},  // ȿ .. ɀ
    {0x0250, 0x0252, 1},  // ɐ .. ɒ
    {0x025C, 0x025C, 1},  // ɜ
    {0x0261, 0x0261, 1},  // ɡ
    {0x0265, 0x0266, 1},  // ɥ .. ɦ
    {0x026A, 0x026C, 2},  // ɪ .. ɬ
    {0x0271, 0x0271, 1},  // ɱ
    {0x0282, 0x0282, 1},  // ʂ
    {0x0287, 0x0287, 1},  // ʇ
    {0x029D, 0x029E, 1},  // ʝ .. ʞ
    {0x0345, 0x0345, 1},  // ͅ
    {0x0371, 0x0373, 2},  // ͱ .. ͳ
    {0x0377, 0x0377, 1},  // ͷ
    {0x03C2, 0x03C2, 1},  // ς
    {0x03D0, 0x03D1, 1},  // ϐ .. ϑ
    {0x03D5, 0x03D7, 1},  // ϕ .. ϗ
    {0x03F0, 0x03F1, 1},  // ϰ .. ϱ
    {0x03F3, 0x03F5, 2},  // ϳ .. ϵ
    {0x0515, 0x052F, 2},  // ԕ .. ԯ
    {0x10D0, 0x10FA, 1},  // ა .. ჺ
    {0x10FD, 0x10FF, 1},  // ჽ .. ჿ
    {0x13F8, 0x13FD, 1},  // ᏸ .. ᏽ
    {0x1C80, 0x1C88, 1},  // ᲀ .. ᲈ
    {0x1D79, 0x1D79, 1},  // ᵹ
    {0x1D8E, 0x1D8E, 1},  // ᶎ
    {0x1E9B, 0x1E9B, 1},  // ẛ
    {0x1EFB, 0x1EFF, 2},  // ỻ .. ỿ
    {0x1FBE, 0x1FBE, 1},  // ι
    {0x2C5F, 0x2C5F, 1},  // ⱟ
    {0x2C73, 0x2C73, 1},  // ⱳ
    {0x2CEC, 0x2CEE, 2},  // ⳬ .. ⳮ
    {0x2CF3, 0x2CF3, 1},  // ⳳ
    {0x2D27, 0x2D27, 1},  // ⴧ
    {0x2D2D, 0x2D2D, 1},  // ⴭ
    {0xA641, 0xA66D, 2},  // ꙁ .. ꙭ
    {0xA681, 0xA69B, 2},  // ꚁ .. ꚛ
    {0xA723, 0xA72F, 2},  // ꜣ .. ꜯ
    {0xA733, 0xA76F, 2},  // ꜳ .. ꝯ
    {0xA77A, 0xA77C, 2},  // ꝺ .. ꝼ
    {0xA77F, 0xA787, 2},  // ꝿ .. ꞇ
    {0xA78C, 0xA78C, 1},  // ꞌ
    {0xA791, 0xA793, 2},  // ꞑ .. ꞓ
    {0xA794, 0xA794, 1},  // ꞔ
    {0xA797, 0xA7A9, 2},  // ꞗ .. ꞩ
    {0xA7B5, 0xA7C3, 2},  // ꞵ .. ꟃ
    {0xA7C8, 0xA7CA, 2},  // ꟈ .. ꟊ
    {0xA7D1, 0xA7D1, 1},  // ꟑ
    {0xA7D7, 0xA7D9, 2},  // ꟗ .. ꟙ
    {0xA7F6, 0xA7F6, 1},  // ꟶ
    {0xAB53, 0xAB53, 1},  // ꭓ
    {0xAB70, 0xABBF, 1},  // ꭰ .. ꮿ
};
constexpr char32_t last_folded_plane_end = 0xFFFF;

bool is_kept_apart(char32_t c) {
  if (c > last_folded_plane_end) return true;
  const Kept* end = std::end(kept_apart);
  const Kept* run = std::upper_bound(std::begin(kept_apart), end, c,
                                     [](char32_t wanted, const Kept& entry) { return wanted < entry.first; });
  if (run == std::begin(kept_apart)) return false;
  --run;
  return c <= run->last && (c - run->first) % run->step == 0;
}

}  // namespace

char32_t name_upper(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
  if (is_kept_apart(c)) return c;
  return simple_upper(c);
}

char32_t other_case(char32_t c) {
  const char32_t upper = name_upper(c);
  if (upper != c) return upper;
  const char32_t lower = simple_lower(c);
  return lower != c && name_upper(lower) == c ? lower : c;
}

}  // namespace kelvane
