"""Self-test of the fake MLX interpreter: installs it into a temporary models folder and runs it
the way the studio does, so that a fake that stopped checking its arguments is noticed.

Run: python3 -m unittest discover -s tests/fakes -p test_fake_mlx.py -v
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL = os.path.join(HERE, "mlx", "install.sh")


class FakeMLX(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fake-mlx-")
        subprocess.run(["/bin/sh", INSTALL, self.root], check=True)
        self.python = os.path.join(self.root, "wan-env", "bin", "python")
        self.image = os.path.join(self.root, "start.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=32x32", "-frames:v", "1",
                        self.image], check=True)

    def tearDown(self):
        shutil.rmtree(self.root)

    def video_args(self, **over):
        a = {"--model-dir": os.path.join(self.root, "Wan2.2-TI2V-5B-MLX"), "--image": self.image,
             "--prompt": "p", "--negative-prompt": "n", "--width": "64", "--height": "48",
             "--num-frames": "9", "--steps": "3", "--seed": "1",
             "--output-path": os.path.join(self.root, "out.mp4.tmp.mp4")}
        a.update(over)
        out = ["-m", "mlx_video.models.wan_2.generate"]
        for k, v in a.items():
            if v is not None:
                out += [k, v]
        return out

    def run_fake(self, args):
        # Bytes: text mode would turn the progress bar's carriage returns into line feeds.
        r = subprocess.run([self.python] + args, capture_output=True)
        r.stderr = r.stderr.decode("utf-8")
        return r

    def records(self, kind):
        with open(os.path.join(self.root, "wan-env", "bin", "requests.jsonl")) as f:
            return [r for r in map(json.loads, f) if r["kind"] == kind]

    def test_video_progress_and_file(self):
        r = self.run_fake(self.video_args())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\r 33%|", r.stderr)
        self.assertIn("| 3/3 [", r.stderr)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                "stream=width,height,nb_read_packets", "-of", "csv=p=0",
                                os.path.join(self.root, "out.mp4.tmp.mp4")], capture_output=True, text=True)
        self.assertEqual(probe.stdout.strip(), "64,48,9")
        self.assertEqual(self.records("run")[0]["module"], "mlx_video.models.wan_2.generate")

    def test_video_refuses_bad_arguments(self):
        for over in ({"--num-frames": "10"}, {"--width": "70"}, {"--output-path": None},
                     {"--image": "/nowhere.png"}, {"--seed": "x"}):
            r = self.run_fake(self.video_args(**over))
            self.assertEqual(r.returncode, 2, over)
        r = self.run_fake(self.video_args() + ["--fps", "24"])
        self.assertEqual(r.returncode, 2)
        r = self.run_fake(["-m", "mlx_video.other"])
        self.assertEqual(r.returncode, 1)

    def test_voice_writes_wav_files(self):
        out = os.path.join(self.root, "speech")
        os.mkdir(out)
        with open(os.path.join(self.root, "wan-env", "bin", "fake_control.json"), "w") as f:
            json.dump({"files": 2}, f)
        r = self.run_fake(["-m", "mlx_audio.tts.generate", "--model", os.path.join(self.root, "tts", "qwen3-tts"),
                           "--text", "Bonjour", "--lang_code", "fr", "--output_path", out, "--file_prefix", "voice",
                           "--audio_format", "wav", "--join_audio"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["voice_000.wav", "voice_001.wav"])

    def test_failure_knob(self):
        with open(os.path.join(self.root, "wan-env", "bin", "fake_control.json"), "w") as f:
            json.dump({"outcome": "fail"}, f)
        r = self.run_fake(self.video_args())
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.root, "out.mp4.tmp.mp4")))


if __name__ == "__main__":
    unittest.main()
