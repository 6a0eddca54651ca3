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
import onnx
from onnx import helper, numpy_helper, TensorProto as TP

out = sys.argv[1] if len(sys.argv) > 1 else "tone-nemo"
os.makedirs(out, exist_ok=True)
tokens = ["<unk>", "\u2581do", "\u2581re", "\u2581mi", "\u2581fa"]
BANDS = [(4, 13), (16, 25), (30, 41), (48, 61)]  # mel feature rows of each token's pitch band
V = len(tokens)          # vocab size without blank; blank id = V
H = V + 1                # decoder output = one-hot of the last token (incl. blank)
FEAT, L, PH = 80, 1, 4
GAIN, MARGIN = 4.0, 2.0  # logit = GAIN * (band max - mean of band maxima - MARGIN); blank logit 0
OPSET = [helper.make_opsetid("", 13)]

def save(graph, name, meta=None):
    m = helper.make_model(graph, opset_imports=OPSET, producer_name="tone-nemo")
    m.ir_version = 8
    for k, v in (meta or {}).items():
        e = m.metadata_props.add(); e.key, e.value = k, str(v)
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(out, name))

enc = helper.make_graph(
    [helper.make_node("Identity", ["audio_signal"], ["outputs"]),
     helper.make_node("Identity", ["length"], ["encoded_lengths"])],
    "encoder",
    [helper.make_tensor_value_info("audio_signal", TP.FLOAT, ["B", FEAT, "T"]),
     helper.make_tensor_value_info("length", TP.INT64, ["B"])],
    [helper.make_tensor_value_info("outputs", TP.FLOAT, ["B", FEAT, "T"]),
     helper.make_tensor_value_info("encoded_lengths", TP.INT64, ["B"])])
save(enc, "encoder.onnx", {"vocab_size": V, "subsampling_factor": 1, "pred_rnn_layers": L, "pred_hidden": PH,
                           "feat_dim": FEAT, "url": "tone model for tests"})

E = numpy_helper.from_array(np.eye(H, dtype=np.float32), "embed")
dec = helper.make_graph(
    [helper.make_node("Gather", ["embed", "targets"], ["g"], axis=0),
     helper.make_node("Transpose", ["g"], ["decoder_output"], perm=[0, 2, 1]),
     helper.make_node("Identity", ["target_length"], ["decoder_output_length"]),
     helper.make_node("Identity", ["states_in0"], ["states_out0"]),
     helper.make_node("Identity", ["states_in1"], ["states_out1"])],
    "decoder",
    [helper.make_tensor_value_info("targets", TP.INT32, ["B", 1]),
     helper.make_tensor_value_info("target_length", TP.INT32, ["B"]),
     helper.make_tensor_value_info("states_in0", TP.FLOAT, [L, "B", PH]),
     helper.make_tensor_value_info("states_in1", TP.FLOAT, [L, "B", PH])],
    [helper.make_tensor_value_info("decoder_output", TP.FLOAT, ["B", H, 1]),
     helper.make_tensor_value_info("decoder_output_length", TP.INT32, ["B"]),
     helper.make_tensor_value_info("states_out0", TP.FLOAT, [L, "B", PH]),
     helper.make_tensor_value_info("states_out1", TP.FLOAT, [L, "B", PH])],
    initializer=[E])
save(dec, "decoder.onnx")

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
join = helper.make_graph(
    nodes, "joiner",
    [helper.make_tensor_value_info("encoder_outputs", TP.FLOAT, [1, FEAT, 1]),
     helper.make_tensor_value_info("decoder_outputs", TP.FLOAT, [1, H, 1])],
    [helper.make_tensor_value_info("logits", TP.FLOAT, [1, 1, 1, V + 1])],
    initializer=init)
save(join, "joiner.onnx")

with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
    for i, t in enumerate(tokens):
        f.write(f"{t} {i}\n")
    f.write(f"<blk> {V}\n")
print("wrote", out)
