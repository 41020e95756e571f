#!/usr/bin/env bash
# Compressed media on the audio-file path, measured and compared.
#
#   bench/compressed_media.sh corpus DIR             writes small files of every compressed kind to DIR
#   bench/compressed_media.sh compare DUMP_A DUMP_B DIR
#                                                    runs two builds' morvex-audio-file-dump over DIR's
#                                                    files and shows any difference (none: same readings)
#   bench/compressed_media.sh figures BENCH_NEW BENCH_OLD DIR [ROUNDS]
#                                                    writes hour-long files to DIR and prints the figures:
#                                                    processor seconds of `morvex-bench analyze` of both
#                                                    builds beside `ffmpeg -i F -map 0:a -f null -`, in
#                                                    interleaved rounds (median of the rounds)
set -euo pipefail

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Speech-like test content: tone bursts and pauses of different lengths over faint noise.
speech() { # rate seconds channels
  local expr="(0.4*sin(2*PI*180*t)+0.1*sin(2*PI*910*t))*lt(mod(t\,3.7)\,2.1)*gt(mod(t\,1.3)\,0.2)+0.0003*(random(0)-0.5)"
  local layout="$expr"
  [ "$3" = 2 ] && layout="$expr|$expr*0.7"
  echo "aevalsrc=$layout:s=$1:d=$2"
}

corpus() {
  local d=$1
  mkdir -p "$d"
  for rate in 44100 48000; do
    ff -f lavfi -i "$(speech $rate 12.3 2)" -c:a aac -b:a 128k "$d/aac_$rate.m4a"
    # Gaps of 1, 10 and 19 ms in the time stamps from the 40th frame on.
    for ms in 1 10 19; do
      local gap=$((rate * ms / 1000))
      ff -i "$d/aac_$rate.m4a" -c copy -bsf:a "setts=pts=if(gte(N\,40)\,PTS+$gap\,PTS):dts=if(gte(N\,40)\,DTS+$gap\,DTS)" \
        "$d/aac_${rate}_gap${ms}ms.m4a"
    done
    # Through Matroska and back: every stamp rounded to a millisecond.
    ff -i "$d/aac_$rate.m4a" -c copy "$d/tmp.mkv"
    ff -i "$d/tmp.mkv" -c copy "$d/aac_${rate}_remux.m4a"
    rm -f "$d/tmp.mkv"
    ff -f lavfi -i "$(speech $rate 11.7 2)" -c:a libmp3lame -b:a 128k "$d/mp3_$rate.mp3"
    ff -f lavfi -i "$(speech $rate 9.1 1)" -c:a libmp3lame -b:a 64k "$d/mp3_mono_$rate.mp3"
    ff -f lavfi -i "$(speech $rate 10.2 2)" -c:a libmp3lame "$d/mp3_in_$rate.wav"
    ff -f lavfi -i "$(speech $rate 10.37 2)" -c:a alac "$d/alac_$rate.caf"
    ff -f lavfi -i "$(speech $rate 10.37 2)" -c:a alac "$d/alac_$rate.m4a"
    ff -f lavfi -i "$(speech $rate 9.93 2)" -c:a adpcm_ima_wav "$d/ima_$rate.wav"
    ff -f lavfi -i "$(speech $rate 9.93 1)" -c:a adpcm_ms "$d/msadpcm_$rate.wav"
  done
  ff -f lavfi -i "$(speech 22050 8.77 1)" -c:a aac "$d/aac_22050.m4a"
  ff -i "$d/aac_22050.m4a" -c copy "$d/tmp.mkv" && ff -i "$d/tmp.mkv" -c copy "$d/aac_22050_remux.m4a" && rm -f "$d/tmp.mkv"
  ff -f lavfi -i "$(speech 8000 9.31 1)" -c:a libgsm_ms "$d/gsm_8000.wav"
  ff -f lavfi -i "$(speech 32000 9.31 1)" -c:a libmp3lame "$d/mp3_32000.mp3"
  # Tones without noise: AAC codes no band as noise, whose generator would make a decoder started
  # later give other noise than one that decoded from the top.
  ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)*lt(mod(t\,2.9)\,1.7)|0.2*sin(2*PI*330*t):s=44100:d=11.1" -c:a aac "$d/tone_44100.m4a"
  ff -i "$d/tone_44100.m4a" -c copy "$d/tmp.mkv" && ff -i "$d/tmp.mkv" -c copy "$d/tone_44100_remux.m4a" && rm -f "$d/tmp.mkv"
  ff -i "$d/tone_44100.m4a" -c copy -f flv "$d/tmp.flv" && ff -i "$d/tmp.flv" -c copy "$d/tone_44100_flv.m4a" && rm -f "$d/tmp.flv"
  for s in 3.001 4.5 5.77; do
    ff -f lavfi -i "$(speech 22050 $s 1)" -c:a adpcm_ima_wav "$d/ima_22050_$s.wav"
    ff -f lavfi -i "$(speech 16000 $s 2)" -c:a adpcm_ms "$d/msadpcm_16000_$s.wav"
    ff -f lavfi -i "$(speech 8000 $s 1)" -c:a libgsm_ms "$d/gsm_8000_$s.wav"
  done
  # Audio that starts late, behind an empty edit.
  ff -f lavfi -i "$(speech 48000 6 2)" -af adelay=1500:all=1 -c:a aac "$d/aac_late.m4a"
}

compare() {
  local a=$1 b=$2 d=$3
  "$a" "$d"/* > "$d.a.txt"
  "$b" "$d"/* > "$d.b.txt"
  if diff "$d.a.txt" "$d.b.txt"; then
    echo "same readings: $(grep -c '^  ' "$d.a.txt") lines over $(ls "$d" | wc -l) files"
  else
    echo "readings differ"
    return 1
  fi
}

cpu() { # command... -> processor seconds (user + system)
  local t TIMEFORMAT='%3U %3S'
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 | tail -1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

figures() {
  local new=$1 old=$2 d=$3 rounds=${4:-3}
  mkdir -p "$d"
  # An hour of a minute of speech-like content, looped (the expression is slow to evaluate).
  [ -f "$d/minute48.wav" ] || ff -f lavfi -i "$(speech 48000 60 2)" "$d/minute48.wav"
  [ -f "$d/minute44.wav" ] || ff -f lavfi -i "$(speech 44100 60 2)" "$d/minute44.wav"
  [ -f "$d/hour.m4a" ] || ff -stream_loop 59 -i "$d/minute48.wav" -c:a aac -b:a 128k "$d/hour.m4a"
  [ -f "$d/hour.mp3" ] || ff -stream_loop 59 -i "$d/minute44.wav" -c:a libmp3lame -b:a 128k "$d/hour.mp3"
  if [ ! -f "$d/hour_remux.m4a" ]; then
    ff -i "$d/hour.m4a" -c copy "$d/hour.mkv"
    ff -i "$d/hour.mkv" -c copy "$d/hour_remux.m4a"
    rm -f "$d/hour.mkv"
  fi
  declare -A t
  local clips20
  clips20() { # bench file: 20 one-minute clips spread over the hour, each in a process of its own
    local s=0 i
    for i in $(seq 0 19); do
      s=$(awk -v a="$s" -v b="$(cpu "$1" analyze "$2" --start $((i * 173 + 7)) --duration 60)" 'BEGIN { print a + b }')
    done
    echo "$s"
  }
  for r in $(seq 1 "$rounds"); do
    for f in m4a mp3; do
      t[ffmpeg_$f]+=" $(cpu ffmpeg -nostdin -i "$d/hour.$f" -map 0:a -f null -)"
      for b in new old; do
        local exe=$new; [ $b = old ] && exe=$old
        t[${b}_whole_$f]+=" $(cpu "$exe" analyze "$d/hour.$f")"
        t[${b}_clip_$f]+=" $(cpu "$exe" analyze "$d/hour.$f" --start 3000 --duration 60)"
        t[${b}_first_$f]+=" $(cpu "$exe" analyze "$d/hour.$f" --start 0 --duration 1)"
      done
    done
    for b in new old; do
      local exe=$new; [ $b = old ] && exe=$old
      t[${b}_clips_orig]+=" $(clips20 "$exe" "$d/hour.m4a")"
      t[${b}_clips_remux]+=" $(clips20 "$exe" "$d/hour_remux.m4a")"
    done
  done
  local k
  declare -A m
  for k in "${!t[@]}"; do m[$k]=$(echo "${t[$k]}" | median); done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r <= l ? "met" : "not met") }'; }
  echo "processor seconds, median of $rounds interleaved rounds (new | previous main)"
  for f in m4a mp3; do
    local r
    r=$(ratio "${m[new_whole_$f]}" "${m[ffmpeg_$f]}")
    echo "whole 60 min $f: ${m[new_whole_$f]} | ${m[old_whole_$f]}; ffmpeg decode ${m[ffmpeg_$f]}; new/ffmpeg $r (<= 0.9: $(verdict "$r" 0.9))"
    r=$(ratio "${m[new_clip_$f]}" "${m[new_whole_$f]}")
    echo "60 s clip at 50 min $f: ${m[new_clip_$f]} | ${m[old_clip_$f]}; clip/whole $r (<= 0.25: $(verdict "$r" 0.25))"
    r=$(ratio "${m[new_first_$f]}" "${m[old_first_$f]}")
    echo "first second $f: ${m[new_first_$f]} | ${m[old_first_$f]}; new/previous $r (<= 1.5 for mp3: $(verdict "$r" 1.5))"
  done
  local r
  r=$(ratio "${m[new_clips_remux]}" "${m[new_clips_orig]}")
  echo "20 clips, remuxed m4a: ${m[new_clips_remux]} | ${m[old_clips_remux]}; original: ${m[new_clips_orig]} | ${m[old_clips_orig]}; remux/original $r (<= 1.2: $(verdict "$r" 1.2))"
}

case "${1:-}" in
  corpus) corpus "$2" ;;
  compare) compare "$2" "$3" "$4" ;;
  figures) figures "$2" "$3" "$4" "${5:-3}" ;;
  *) sed -n '2,12p' "$0"; exit 2 ;;
esac
