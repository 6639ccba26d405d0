#!/usr/bin/env bash
# Generates small recordings from ffmpeg's lavfi sources into DIR, each only when missing.
#   sample_media.sh DIR KIND...
# Kinds:
#   seek_m2.ts seek_h264.ts seek_h264.mp4 seek_midgop.ts
#       320x240 at 30000/1001, 12 s, a picture that changes every frame, B-frames and open GOPs;
#       the audio is silent but for a 440 Hz tone from frame 120 to frame 150 (4.004 s-5.005 s).
#       seek_midgop.ts is seek_m2.ts with its head cut off in the middle of a GOP; seek_gap.ts
#       lacks a slice from 15% to 20% of its bytes (a dropout of both streams).
#   scenes_h264.ts scenes_m2.ts scenes_h264.mp4
#       1280x720 at 30000/1001, 24 s (720 frames): dark grey, white from frame 180, mid grey
#       from 360, black from 540, with a small moving test picture; a tone that pauses in
#       5.8-6.3 s, 17.8-18.3 s and 21.0-21.5 s. Scene changes inside the pauses: frames 180
#       and 540 (360 changes with the tone on; the third pause has no change).
#   scenes_small.ts
#       the scenes recording at 640x360 (H.264), with the same pauses and scene changes.
#   scenes_bursts.mkv
#       the scenes pictures with 16-bit PCM audio that carries the tone as AAC in IEC 61937
#       bursts; $BURST_WRAP names the program that wraps an ADTS file into such PCM.
#   audio_only.m4a
#       a tone without any video stream.
#   no_audio.ts
#       160x120 MPEG-2 at 30000/1001, 3 s (90 frames), without any audio stream.
#   scenes_m2.m2ts scenes_h264.m2ts
#       the scenes recordings in 192-byte packets as ffmpeg writes them (an arrival time before
#       each packet; the AAC as private data).
#   long_h264.ts
#       scenes_h264.ts 25 times over: 10 minutes (benchmark material).
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

seek_inputs=(-f lavfi -i "testsrc2=size=320x240:rate=30000/1001:duration=12"
  -f lavfi -i "aevalsrc=if(between(t\,4.004\,5.005)\,0.5*sin(2*PI*440*t)\,0):s=48000:c=stereo:d=12")

scene_video() {  # 24 s, four scenes of 180 frames; [SIZE (1280x720) [INSET_TRAVEL [INSET_Y]]]
  local size=${1:-1280x720} travel=${2:-1100}
  local seg="size=$size:rate=30000/1001,trim=end_frame=180"
  echo "color=c=0x202020:$seg[s0];color=c=white:$seg[s1];color=c=0x808080:$seg[s2];
color=c=black:$seg[s3];[s0][s1][s2][s3]concat=n=4:v=1:a=0,format=yuv420p[bg];
testsrc2=size=160x120:rate=30000/1001:duration=24,format=yuv420p[inset];
[bg][inset]overlay=x='mod(4*n,$travel)':y=${3:-300}:format=yuv420:shortest=1[v]"
}
scene_audio() {
  echo "aevalsrc=if(between(t\,5.8\,6.3)+between(t\,17.8\,18.3)+between(t\,21.0\,21.5)\,0\,0.4*sin(2*PI*330*t)):s=48000:c=stereo:d=24.024"
}

make_one() {
  local kind=$1 out=$dir/$1
  [ -s "$out" ] && return 0
  local tmp=$dir/.tmp.$$.${kind##*.}
  case $kind in
    seek_m2.ts)
      ff "${seek_inputs[@]}" -c:v mpeg2video -q:v 4 -bf 2 -g 15 -c:a aac -b:a 128k "$tmp" ;;
    seek_h264.ts)
      ff "${seek_inputs[@]}" -c:v libx264 -preset veryfast -bf 3 -g 30 -x264-params open-gop=1 \
        -c:a aac -b:a 128k "$tmp" ;;
    seek_h264.mp4)
      ff "${seek_inputs[@]}" -c:v libx264 -preset veryfast -bf 3 -g 30 -c:a aac -b:a 128k "$tmp" ;;
    seek_midgop.ts)
      make_one seek_m2.ts
      # Cut at a packet boundary a little into the file: the recording starts inside a GOP.
      local size skip
      size=$(stat -c %s "$dir/seek_m2.ts")
      skip=$(( (size / 20) / 188 * 188 ))
      tail -c +$((skip + 1)) "$dir/seek_m2.ts" >"$tmp" ;;
    seek_gap.ts)
      make_one seek_m2.ts
      local size from to
      size=$(stat -c %s "$dir/seek_m2.ts")
      from=$(( (size * 15 / 100) / 188 * 188 ))
      to=$(( (size * 20 / 100) / 188 * 188 ))
      { head -c "$from" "$dir/seek_m2.ts"; tail -c +$((to + 1)) "$dir/seek_m2.ts"; } >"$tmp" ;;
    scenes_h264.ts|scenes_h264.mp4)
      ff -f lavfi -i "$(scene_audio)" -filter_complex "$(scene_video)" \
        -map "[v]" -map 0:a -c:v libx264 -preset veryfast -bf 3 -g 60 -c:a aac -b:a 128k "$tmp" ;;
    scenes_small.ts)
      ff -f lavfi -i "$(scene_audio)" -filter_complex "$(scene_video 640x360 480 120)" \
        -map "[v]" -map 0:a -c:v libx264 -preset veryfast -bf 3 -g 60 -c:a aac -b:a 128k "$tmp" ;;
    scenes_m2.ts)
      ff -f lavfi -i "$(scene_audio)" -filter_complex "$(scene_video)" \
        -map "[v]" -map 0:a -c:v mpeg2video -q:v 3 -bf 2 -g 15 -c:a aac -b:a 128k "$tmp" ;;
    scenes_bursts.mkv)
      : "${BURST_WRAP:?scenes_bursts.mkv needs BURST_WRAP}"
      ff -f lavfi -i "$(scene_audio)" -c:a aac -b:a 192k -f adts "$tmp.aac"
      "$BURST_WRAP" "$tmp.aac" "$tmp.pcm"
      ff -f s16le -ar 48000 -ac 2 -i "$tmp.pcm" -filter_complex "$(scene_video)" \
        -map "[v]" -map 0:a -c:v libx264 -preset veryfast -bf 3 -g 60 -c:a pcm_s16le "$tmp"
      rm -f "$tmp.aac" "$tmp.pcm" ;;
    audio_only.m4a)
      ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:a aac "$tmp" ;;
    no_audio.ts)
      ff -f lavfi -i "testsrc2=size=160x120:rate=30000/1001:duration=3" -c:v mpeg2video -q:v 4 \
        "$tmp" ;;
    scenes_m2.m2ts|scenes_h264.m2ts)
      make_one "${kind%.m2ts}.ts"
      ff -i "$dir/${kind%.m2ts}.ts" -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$tmp" ;;
    long_h264.ts)
      # 25 copies of scenes_h264.ts joined without re-encoding.
      make_one scenes_h264.ts
      local list=$dir/.list.$$
      for _ in $(seq 25); do echo "file '$(realpath "$dir/scenes_h264.ts")'"; done >"$list"
      ff -f concat -safe 0 -i "$list" -c copy "$tmp"
      rm -f "$list" ;;
    *) echo "sample_media.sh: unknown kind $kind" >&2; return 1 ;;
  esac
  mv "$tmp" "$out"
}

for kind in "$@"; do make_one "$kind"; done
