# Reading the installer's window from screenshots, as a person reads it: where the keys are and
# what the heading and the line under it say. Sourced by the end-to-end test.
#
# The page is laid out for its fixed 640 x 400 window: the keys sit at the right of the footer
# (pill-shaped, the main one a light blue gradient, the others dark blue), the heading and the
# line at its left, bottom-aligned with the keys; the star is drawn above the footer.

# pixels IMAGE WxH+X+Y -> the area's pixels row by row, one "R G B" line each (0-255); the
# callers know each pixel's place from its line number. Raw bytes through od, as ImageMagick's own
# text listing costs several times as much.
pixels() {
  convert "$1" -crop "$2" +repage -depth 8 rgb:- | od -An -v -tu1 -w3
}

# key_boxes IMAGE -> "keys_left top bottom main_left main_right" in window pixels, or nothing
# when no row of keys shows. Found by colour below the star (y >= 296) and right of the middle.
key_boxes() {
  pixels "$1" 340x104+300+296 | awk '
    BEGIN { run = -1 }
    {
      x = (NR - 1) % 340 + 300; y = int((NR - 1) / 340) + 296; r = $1; g = $2; b = $3
      main = (b >= 200 && r >= 70 && r <= 180 && g >= 85 && g <= 190)
      # the dark key and its hover colour
      other = (r >= 30 && r <= 52 && g >= 38 && g <= 60 && b >= 78 && b <= 106)
      if (main || other) { count[y]++; if (!(y in left) || x < left[y]) left[y] = x }
      if (main) is_main[x, y] = 1
    }
    END {
      # The first band of such rows as tall as a key; the lit progress track is a thin one.
      top = -1
      for (y = 296; y <= 400; y++) {
        if (y < 400 && count[y] >= 30) { if (run < 0) run = y; continue }
        if (run >= 0 && y - 1 - run >= 20 && y - 1 - run <= 44) { top = run; bottom = y - 1; break }
        run = -1
      }
      if (top < 0) exit
      for (y = top; y <= bottom; y++) if (!l || left[y] < l) l = left[y]
      # The main key fills its columns; the light text of a dark key marks only a few pixels.
      for (x = 300; x < 640; x++) {
        n = 0
        for (y = top; y <= bottom; y++) n += is_main[x, y]
        if (n >= (bottom - top) / 2) { if (!ml) ml = x; mr = x }
      }
      print l, top, bottom, ml + 0, mr + 0
    }'
}

# main_key_centre IMAGE -> "x y" of the main key's centre in window pixels; fails without one.
main_key_centre() {
  local boxes top bottom left right
  boxes=$(key_boxes "$1")
  [ -n "$boxes" ] || return 1
  read -r _ top bottom left right <<<"$boxes"
  [ "$right" -gt "$left" ] || return 1
  echo $(((left + right) / 2)) $(((top + bottom) / 2))
}

# meter_top IMAGE -> the first window row of the progress track, or nothing when no track shows:
# the only row across the footer that is lit nearly all along (text never fills a row).
meter_top() {
  pixels "$1" 538x100+22+300 | awk '
    $1 + $2 + $3 >= 75 { lit[int((NR - 1) / 538) + 300]++ }
    END { for (y = 300; y < 400; y++) if (lit[y] >= 480) { print y; exit } }'
}

# read_copy IMAGE -> the heading and the line as OCR reads them, one text line per output line.
# Only the footer's text column is read (left of the keys and above the meter), turned dark on
# light and enlarged, which is what tesseract reads best.
read_copy() {
  local boxes meter right=618 bottom=384
  boxes=$(key_boxes "$1")
  if [ -n "$boxes" ]; then
    read -r right _ bottom _ _ <<<"$boxes"
    right=$((right - 6)) bottom=$((bottom + 4))
  else
    # A screen without keys: its text ends above the meter, when one shows.
    meter=$(meter_top "$1")
    [ -z "$meter" ] || bottom=$((meter - 10))
  fi
  local top=$((bottom - 84))
  convert "$1" -crop "${right}x$((bottom - top))+0+${top}" +repage -colorspace Gray -negate \
    -resize 300% -threshold 55% png:- |
    OMP_THREAD_LIMIT=1 tesseract - - --psm 6 2>/dev/null |
    sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' -e "s/[‘’]/'/g" | grep -v '^$' || true
}
