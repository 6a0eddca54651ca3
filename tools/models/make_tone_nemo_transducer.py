#!/usr/bin/env python3
"""Write a tiny NeMo transducer (encoder/decoder/joiner ONNX + tokens.txt, the layout the recognition
library loads) that listens: each of four pitch bands of the 80 log-mel features maps to one token,
  ~300 Hz -> "▁do", ~750 Hz -> "▁re", ~1600 Hz -> "▁mi", ~3400 Hz -> "▁fa",
and silence or broadband sound to blank. A token fires when its band's loudest feature stands out from
the mean of the four bands' loudest features; it is not repeated while its tone lasts (the joiner
silences the token the decoder last emitted), so "do re mi" needs three different tones in a row.
Features are not normalised (no "normalize_type"), so the bands compare as heard.
Needs only Debian's python3-onnx + python3-numpy.  usage: make_tone_nemo_transducer.py OUTDIR"""
import os, sys
import numpy as np
from onnx import helper, numpy_helper
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nemo_parts import FEAT, L, PH, write_encoder, write_decoder, write_joiner, write_tokens

out = sys.argv[1] if len(sys.argv) > 1 else "tone-nemo"
os.makedirs(out, exist_ok=True)
tokens = ["<unk>", "\u2581do", "\u2581re", "\u2581mi", "\u2581fa"]
BANDS = [(4, 13), (16, 25), (30, 41), (48, 61)]  # mel feature rows of each token's pitch band
V = len(tokens)          # vocab size without blank; blank id = V
H = V + 1                # decoder output = one-hot of the last token (incl. blank)
GAIN, MARGIN = 4.0, 2.0  # logit = GAIN * (band max - mean of band maxima - MARGIN); blank logit 0
write_encoder(out, "tone-nemo", {"vocab_size": V, "subsampling_factor": 1, "pred_rnn_layers": L, "pred_hidden": PH,
                                 "feat_dim": FEAT, "url": "tone model for tests"})

write_decoder(out, "tone-nemo", H)

# joiner: encoder_outputs (1,80,1), decoder_outputs (1,H,1) -> logits (1,1,1,V+1)
nodes, init, maxima = [], [], []
init.append(numpy_helper.from_array(np.array([1, FEAT], dtype=np.int64), "shape_f"))
nodes.append(helper.make_node("Reshape", ["encoder_outputs", "shape_f"], ["e"]))           # (1,80)
for k, (lo, hi) in enumerate(BANDS):
    init += [numpy_helper.from_array(np.array([lo], dtype=np.int64), f"lo{k}"),
             numpy_helper.from_array(np.array([hi], dtype=np.int64), f"hi{k}"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), f"ax{k}")]
    nodes.append(helper.make_node("Slice", ["e", f"lo{k}", f"hi{k}", f"ax{k}"], [f"s{k}"]))
    nodes.append(helper.make_node("ReduceMax", [f"s{k}"], [f"m{k}"], axes=[1], keepdims=1))  # (1,1)
    maxima.append(f"m{k}")
nodes.append(helper.make_node("Concat", maxima, ["G"], axis=1))                             # (1,4)
A = np.zeros((4, V + 1), dtype=np.float32)      # token k+1 gets GAIN * (G_k - mean G)
for k in range(4):
    A[:, k + 1] = -GAIN / 4
    A[k, k + 1] += GAIN
bias = np.full(V + 1, -50.0, dtype=np.float32)  # <unk> never
bias[1:V] = -GAIN * MARGIN
bias[V] = 0.0                                   # blank
P = np.zeros((H, V + 1), dtype=np.float32)      # the last emitted token is not emitted again
for k in range(1, V):
    P[k, k] = -100.0
init += [numpy_helper.from_array(A, "A"), numpy_helper.from_array(bias, "bias"), numpy_helper.from_array(P, "P"),
         numpy_helper.from_array(np.array([1, H], dtype=np.int64), "shape_bh"),
         numpy_helper.from_array(np.array([1, 1, 1, V + 1], dtype=np.int64), "shape_out")]
nodes += [helper.make_node("MatMul", ["G", "A"], ["ga"]),
          helper.make_node("Add", ["ga", "bias"], ["gb"]),
          helper.make_node("Reshape", ["decoder_outputs", "shape_bh"], ["d2"]),
          helper.make_node("MatMul", ["d2", "P"], ["dp"]),
          helper.make_node("Add", ["gb", "dp"], ["z"]),
          helper.make_node("Reshape", ["z", "shape_out"], ["logits"])]
write_joiner(out, "tone-nemo", nodes, init, H, V)

write_tokens(out, tokens)
print("wrote", out)
