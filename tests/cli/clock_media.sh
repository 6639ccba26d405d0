#!/usr/bin/env bash
# Generates small recordings with broken clocks and damage into DIR, each only when missing.
#   clock_media.sh DIR KIND...
# Every picture carries its number as 12 blocks, bright for a 1 bit and dark for a 0, across
# its top 32 rows (block k: columns 24k to 24k+23, bit k), 320x240 at 30000/1001. The sound is
# silent but for a 1 kHz beep of one frame at every 60th picture number (frame 0, 60, 120...
# of each part). Parts are 4 s (120 pictures), numbered on from the part before.
# Kinds (.ts: MPEG-2 and AAC unless named h264):
#   clean.ts                one part
#   back.ts  back_h264.ts   two parts joined, the second's clock back at the first's start
#   forward.ts far.ts       the second part's clock an hour (far: five hours) ahead
#   duplicate.ts            the second part's first picture has the first part's last time
#   wrap.ts                 one part of 6 s whose 33-bit clock wraps 3 s in
#   no_pts.ts               pictures 40 and 41 (PES 40, 41) carry no timestamps
#   flip_pts.ts             one PTS bit flipped in PES 30 (bit 20) and PES 70 (bit 32)
#   lost_pes.ts             the PES of a picture (50) lost
#   garbled.ts              12 transport packets of picture data overwritten from PES 80 on
#   merged_pes.ts           the pictures of PES 40-42 in one PES, and those of PES 90-91 in
#                           another (the later ones without timestamps), as muxers that put
#                           several pictures in a PES write them
#   head_cut.ts tail_cut.ts clean.ts cut inside a GOP and inside a transport packet at the
#                           head, inside a transport packet at the tail
#   late_audio.ts           7 s; the audio starts 5 s in (pictures 150 on have sound)
#   no_audio.ts             clean.ts's pictures without any audio track
#   two_audio.ts            two tracks: the first (main, 64 kbit/s) beeps on pictures 30, 90;
#                           the second (192 kbit/s) on 0, 60
#   film.ts                 240 film pictures at 24000/1001 (numbered 0-239) flagged 2:3:
#                           300 frames at 30000/1001; the sound beeps on pictures 0, 48, 96...
#   layout.ts               three parts on one clock: stereo, 5.1 (a 500 Hz tone on the centre
#                           channel beside the beeps on the front pair), stereo
#   bursts.mkv              clean.ts's pictures in H.264; the sound AAC carried as data bursts
#                           in 16-bit stereo PCM (its beeps where AAC's decoder puts them)
#   clean.m2ts late_audio.m2ts
#                           clean.ts and late_audio.ts in 192-byte packets as ffmpeg writes
#                           them (an arrival time before each packet; the AAC as private data)
#   back_h264.m2ts          back_h264.ts with an arrival time before each packet, byte for
#                           byte otherwise (ffmpeg would join its clock), some of the times
#                           holding a byte that reads as a sync byte
#   arrival.m2ts            clean.ts as back_h264.m2ts, its head cut 100 bytes into a packet
#                           in the second GOP
#   empty_track.ts          two_audio.ts whose second track carries nothing (its packets null)
#   interleaved.ts          clean.ts with its audio and tables among the video packet by packet
#   interleaved.m2ts        interleaved.ts with an arrival time before each packet
#   parity.ts               interleaved.ts in 204-byte packets (16 check bytes after each)
#   slices_h264.ts          clean.ts's pictures in H.264 of 4 slices each (of several kilobytes:
#                           quantiser 6), its audio and tables among the video packet by packet
#   merged_h264.ts          slices_h264.ts with the pictures of PES 40-42 in one PES
#   size_join.ts            two parts joined, the second 640x480 (a programme of another size)
#                           with its head cut inside its first GOP: its first pictures come
#                           without their sequence header
# $TS_DAMAGE names the program that damages transport streams at the byte level, $BURST_WRAP
# the one that wraps an ADTS file into such PCM.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
: "${TS_DAMAGE:?clock_media.sh needs TS_DAMAGE}"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

numbered() {  # FIRST SECONDS RATE: the numbered pictures
  echo "testsrc2=size=320x240:rate=$3:duration=$2,format=yuv420p,geq=lum='if(lt(Y\,32)\,if(lt(X\,288)\,16+219*mod(floor((N+$1)/pow(2\,floor(X/24)))\,2)\,16)\,lum(X\,Y))':cb='cb(X\,Y)':cr='cr(X\,Y)'"
}
beeps() {  # SECONDS PERIOD PHASE: a beep of one frame every PERIOD seconds from PHASE on
  echo "aevalsrc=0.5*sin(2*PI*1000*t)*gte(t\,$3)*lt(mod(t-$3\,$2)\,0.0333):s=48000:c=stereo:d=$1"
}
mpeg2=(-c:v mpeg2video -q:v 4 -bf 2 -g 15)
h264=(-c:v libx264 -preset veryfast -bf 3 -g 30)

part() {  # OUT FIRST TS_OFFSET VIDEO_CODEC...
  local out=$1 first=$2 offset=$3
  shift 3
  ff -f lavfi -i "$(numbered "$first" 4 30000/1001)" -f lavfi -i "$(beeps 4 2.002 0)" \
    "$@" -c:a aac -b:a 128k -output_ts_offset "$offset" "$out"
}

make_one() {
  local kind=$1 out=$dir/$1
  [ -s "$out" ] && return 0
  local tmp=$dir/.tmp.$$.ts
  case $kind in
    clean.ts) part "$tmp" 0 0 "${mpeg2[@]}" ;;
    back.ts|back_h264.ts|forward.ts|far.ts|duplicate.ts)
      local codec=("${mpeg2[@]}") offset=0
      [ "$kind" = back_h264.ts ] && codec=("${h264[@]}")
      [ "$kind" = forward.ts ] && offset=3600
      [ "$kind" = far.ts ] && offset=18000
      # 119 frames later: the second part's first picture at the first part's last time.
      [ "$kind" = duplicate.ts ] && offset=3.970633
      part "$tmp.a.ts" 0 0 "${codec[@]}"
      part "$tmp.b.ts" 120 "$offset" "${codec[@]}"
      cat "$tmp.a.ts" "$tmp.b.ts" >"$tmp"
      rm -f "$tmp.a.ts" "$tmp.b.ts" ;;
    wrap.ts)
      # 2^33 / 90 kHz = 95443.7177 s; the muxer's own 1.4 s delay comes on top.
      ff -f lavfi -i "$(numbered 0 6 30000/1001)" -f lavfi -i "$(beeps 6 2.002 0)" \
        "${mpeg2[@]}" -c:a aac -b:a 128k -output_ts_offset 95439.3177 "$tmp" ;;
    no_pts.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" no-pts 0x100 40
      "$TS_DAMAGE" "$tmp" "$tmp" no-pts 0x100 41 ;;
    flip_pts.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" flip-pts 0x100 30 20
      "$TS_DAMAGE" "$tmp" "$tmp" flip-pts 0x100 70 32 ;;
    lost_pes.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" kill-pes 0x100 50 ;;
    garbled.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" garble 0x100 80 12 ;;
    interleaved.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" interleave 0x100 0 ;;
    interleaved.m2ts)
      make_one interleaved.ts
      "$TS_DAMAGE" "$dir/interleaved.ts" "$tmp" arrival 0 0 ;;
    slices_h264.ts)
      part "$tmp.plain.ts" 0 0 "${h264[@]}" -x264-params slices=4:qp=6
      "$TS_DAMAGE" "$tmp.plain.ts" "$tmp" interleave 0x100 0
      rm -f "$tmp.plain.ts" ;;
    merged_h264.ts)
      make_one slices_h264.ts
      "$TS_DAMAGE" "$dir/slices_h264.ts" "$tmp" merge-pes 0x100 40 2 ;;
    parity.ts)
      make_one interleaved.ts
      "$TS_DAMAGE" "$dir/interleaved.ts" "$tmp" parity 0 0 ;;
    merged_pes.ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp" merge-pes 0x100 40 2
      "$TS_DAMAGE" "$tmp" "$tmp" merge-pes 0x100 88 1 ;;  # PES 90 now that two are merged
    head_cut.ts)
      make_one clean.ts
      # Into the second GOP and 100 bytes into a transport packet.
      tail -c +$(( 188 * 300 + 100 + 1 )) "$dir/clean.ts" >"$tmp" ;;
    tail_cut.ts)
      make_one clean.ts
      local size
      size=$(stat -c %s "$dir/clean.ts")
      head -c $(( (size * 3 / 4) / 188 * 188 + 77 )) "$dir/clean.ts" >"$tmp" ;;
    late_audio.ts)
      ff -f lavfi -i "$(numbered 0 7 30000/1001)" -itsoffset 5.005 -f lavfi -i "$(beeps 2 2.002 0)" \
        -map 0:v -map 1:a "${mpeg2[@]}" -c:a aac -b:a 128k "$tmp" ;;
    no_audio.ts)
      make_one clean.ts
      ff -i "$dir/clean.ts" -map 0:v -c copy "$tmp" ;;
    two_audio.ts)
      ff -f lavfi -i "$(numbered 0 4 30000/1001)" -f lavfi -i "$(beeps 4 2.002 1.001)" \
        -f lavfi -i "$(beeps 4 2.002 0)" -map 0:v -map 1:a -map 2:a "${mpeg2[@]}" \
        -c:a aac -b:a:0 64k -b:a:1 192k "$tmp" ;;
    film.ts)
      ff -f lavfi -i "$(numbered 0 10.01 24000/1001)" "${mpeg2[@]}" -f mpeg2video "$tmp.m2v"
      "$TS_DAMAGE" "$tmp.m2v" "$tmp.m2v" pulldown -1 0
      # The first picture is shown 1.5 frames after the clock starts; the sound starts with it.
      ff -fflags +genpts -f mpegvideo -i "$tmp.m2v" -itsoffset 0.05005 -f lavfi -i "$(beeps 10.01 2.002 0)" \
        -map 0:v -map 1:a -c:v copy -c:a aac -b:a 128k -shortest "$tmp"
      rm -f "$tmp.m2v" ;;
    layout.ts)
      local surround="0.5*sin(2*PI*1000*t)*lt(mod(t\,2.002)\,0.0333)"
      part "$tmp.a.ts" 0 0 "${mpeg2[@]}"
      ff -f lavfi -i "$(numbered 120 4 30000/1001)" \
        -f lavfi -i "aevalsrc=$surround|$surround|0.3*sin(2*PI*500*t)|0|0|0:s=48000:c=5.1:d=4" \
        "${mpeg2[@]}" -c:a aac -b:a 256k -output_ts_offset 4.004 "$tmp.b.ts"
      part "$tmp.c.ts" 240 8.008 "${mpeg2[@]}"
      cat "$tmp.a.ts" "$tmp.b.ts" "$tmp.c.ts" >"$tmp"
      rm -f "$tmp.a.ts" "$tmp.b.ts" "$tmp.c.ts" ;;
    size_join.ts)
      part "$tmp.a.ts" 0 0 "${mpeg2[@]}"
      ff -f lavfi -i "$(numbered 120 4 30000/1001),scale=640:480" -f lavfi -i "$(beeps 4 2.002 0)" \
        "${mpeg2[@]}" -c:a aac -b:a 128k -output_ts_offset 4.004 "$tmp.b.ts"
      tail -c +$(( 188 * 150 + 1 )) "$tmp.b.ts" >"$tmp.c.ts"
      cat "$tmp.a.ts" "$tmp.c.ts" >"$tmp"
      rm -f "$tmp.a.ts" "$tmp.b.ts" "$tmp.c.ts" ;;
    bursts.mkv)
      : "${BURST_WRAP:?bursts.mkv needs BURST_WRAP}"
      ff -f lavfi -i "$(beeps 4 2.002 0)" -c:a aac -b:a 192k -f adts "$tmp.aac"
      "$BURST_WRAP" "$tmp.aac" "$tmp.pcm"
      ff -f lavfi -i "$(numbered 0 4 30000/1001)" -f s16le -ar 48000 -ac 2 -i "$tmp.pcm" \
        "${h264[@]}" -c:a pcm_s16le -shortest -f matroska "$tmp"
      rm -f "$tmp.aac" "$tmp.pcm" ;;
    clean.m2ts|late_audio.m2ts)
      make_one "${kind%.m2ts}.ts"
      ff -i "$dir/${kind%.m2ts}.ts" -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$tmp" ;;
    back_h264.m2ts)
      make_one back_h264.ts
      "$TS_DAMAGE" "$dir/back_h264.ts" "$tmp" arrival 0 0 ;;
    arrival.m2ts)
      make_one clean.ts
      "$TS_DAMAGE" "$dir/clean.ts" "$tmp.full" arrival 0 0
      tail -c +$(( 192 * 300 + 100 + 1 )) "$tmp.full" >"$tmp"
      rm -f "$tmp.full" ;;
    empty_track.ts)
      make_one two_audio.ts
      "$TS_DAMAGE" "$dir/two_audio.ts" "$tmp" null-pid 0x102 0 ;;
    *) echo "clock_media.sh: unknown kind $kind" >&2; return 1 ;;
  esac
  mv "$tmp" "$out"
}

for kind in "$@"; do make_one "$kind"; done
