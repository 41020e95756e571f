#!/usr/bin/env python3
# Writes a generated FCPXML document of exactly LIMIT bytes, of the shape a large real export has: many
# events of browser clips, many assets, and one project whose spine holds thousands of clips, with the
# attributes a real export carries, padded to the limit. KIND puts one element near the parser's bounds
# into it, at the start (in the resources), in the middle (between events) or at the end (after the
# last event); see extra_element.
#   bench/large_project.py PATH LIMIT [KIND [start|middle|end]]
import sys
path, limit = sys.argv[1], int(sys.argv[2])
kind = sys.argv[3] if len(sys.argv) > 3 else 'none'
where = sys.argv[4] if len(sys.argv) > 4 else 'end'

# Elements that pass (or come near) the parser's bounds, of about 10 MB each.
def extra_element(kind):
    if kind == 'none':
        return ''
    if kind == 'attributes':  # 109,000 attributes of 110 bytes in one start tag
        return '        <asset id="x0"' + ''.join(f' a{i:06d}="{"v" * 98}"' for i in range(109000)) + '/>\n'
    if kind == 'wide-tag':  # three values of 3.4 MB in one start tag
        return '        <asset id="x1"' + ''.join(f' {c}="{c * 3400000}"' for c in 'abc') + '/>\n'
    if kind == 'separate-values':  # three values of 4 MB, each in a start tag of its own
        return ''.join(f'        <asset id="x{c}" {c}="{c * 4000000}"/>\n' for c in 'abc')
    if kind == 'long-text':  # a text of 11 MB
        return '        <note>' + 't' * 11000000 + '</note>\n'
    raise SystemExit(f'unknown kind {kind}')

extra = extra_element(kind)
target = limit - 2000
parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version="1.11">\n    <resources>\n' + (extra if where == 'start' else ''),
         '        <format id="r1" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>\n']
size = sum(len(p) for p in parts)
assets = 60000
for i in range(assets):
    a = (f'        <asset id="a{i}" name="A{i:06d}_Interview take {i % 17}" uid="{i:032X}" start="0s" duration="{3600 + i % 1000}/1s" '
         f'hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">\n'
         f'            <media-rep kind="original-media" sig="{i:032X}" src="file:///Volumes/Media/Card%20{i % 40}/A{i:06d}.mov">\n'
         f'                <bookmark>Ym9va21hcmsgZGF0YSBmb3IgYXNzZXQg{i:08d}</bookmark>\n'
         f'            </media-rep>\n'
         f'            <metadata>\n                <md key="com.apple.proapps.studio.reel" value="{i % 99}"/>\n'
         f'                <md key="com.apple.proapps.mio.cameraName" value="Camera {i % 4}"/>\n            </metadata>\n'
         f'        </asset>\n')
    parts.append(a); size += len(a)
parts.append('    </resources>\n    <library location="file:///Users/editor/Movies/Big.fcpbundle/">\n'); size += 80
spine = []
for i in range(20000):
    spine.append(f'                        <asset-clip ref="a{i % assets}" offset="{i * 10010}/30000s" name="A{i:06d}" start="{(i % 50) * 1001}/30000s" '
                 f'duration="10010/30000s" format="r1" tcFormat="NDF" audioRole="dialogue">\n'
                 f'                            <adjust-volume amount="-{i % 12}dB"/>\n'
                 f'                            <marker start="{(i % 50) * 1001 + 1001}/30000s" duration="1001/30000s" value="Marker {i}"/>\n'
                 f'                        </asset-clip>\n')
project = ('        <event name="Edit" uid="EDIT-EVENT">\n'
           '            <project name="Large project" uid="PROJECT-UID" modDate="2024-05-01 10:00:00 +0200">\n'
           f'                <sequence format="r1" duration="{20000 * 10010}/30000s" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">\n'
           '                    <spine>\n' + ''.join(spine) +
           '                    </spine>\n                </sequence>\n            </project>\n        </event>\n')
parts.append(project); size += len(project)
tail = (extra if where == 'end' else '') + '    </library>\n</fcpxml>\n'
e = 0
while True:
    clips = ''.join(f'            <asset-clip ref="a{(e * 50 + k) % assets}" name="Browser clip {e}-{k}" duration="{3600 + k}/1s" start="0s" '
                    f'format="r1" tcFormat="NDF" audioRole="dialogue" modDate="2024-05-01 10:00:00 +0200">\n'
                    f'                <keyword start="0s" duration="10s" value="Interview, Day {e % 9}"/>\n'
                    f'            </asset-clip>\n' for k in range(50))
    ev = f'        <event name="Day {e}" uid="EVENT-{e:08d}">\n{clips}        </event>\n'
    if size + len(ev) + len(tail) > target:
        break
    parts.append(ev); size += len(ev); e += 1
    if where == 'middle' and e == 100:
        parts.append(extra); size += len(extra)
data = (''.join(parts) + tail).encode()
pad = limit - len(data) - len('<!---->\n')
assert pad >= 0
data = data.replace(b'<fcpxml version="1.11">\n', b'<fcpxml version="1.11">\n' + b'<!--' + b' ' * pad + b'-->\n', 1)
assert len(data) == limit, len(data)
open(path, 'wb').write(data)
