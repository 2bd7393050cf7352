// CMediaType semantics and the media identifiers and records the filter relies on.
#include <gtest/gtest.h>

#include "streams.h"

namespace {

CMediaType VideoType(BYTE firstFormatByte) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  BYTE* block = mt.AllocFormatBuffer(sizeof(VIDEOINFO));
  std::memset(block, 0, sizeof(VIDEOINFO));
  block[0] = firstFormatByte;
  return mt;
}

}  // namespace

TEST(CMediaType, StartsWithNullIdentifiersFixedSizeOneAndNoFormat) {
  CMediaType mt;
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_EQ(mt.formattype, GUID_NULL);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_FALSE(mt.bTemporalCompression);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_FALSE(mt.IsValid());
}

TEST(CMediaType, SampleSizeZeroMakesSamplesVariableAndKeepsTheSizeField) {
  CMediaType mt;
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.bFixedSizeSamples);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetSampleSize(10240);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_EQ(mt.lSampleSize, 10240u);
}

TEST(CMediaType, EqualityComparesIdentifiersFormatLengthAndBytesOnly) {
  const CMediaType base = VideoType(7);
  struct Case {
    const char* what;
    void (*change)(CMediaType&);
    bool equal;
  } cases[] = {
      {"identical copy", [](CMediaType&) {}, true},
      {"sample size", [](CMediaType& m) { m.SetSampleSize(999); }, true},
      {"variable size", [](CMediaType& m) { m.SetVariableSize(); }, true},
      {"temporal compression", [](CMediaType& m) { m.SetTemporalCompression(TRUE); }, true},
      {"major type", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }, false},
      {"subtype", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }, false},
      {"format type", [](CMediaType& m) { m.SetFormatType(&FORMAT_WaveFormatEx); }, false},
      {"one format byte", [](CMediaType& m) { m.Format()[sizeof(VIDEOINFO) - 1] = 1; }, false},
      {"format length", [](CMediaType& m) { m.ReAllocFormatBuffer(sizeof(VIDEOINFOHEADER)); }, false},
      {"no format block", [](CMediaType& m) { m.ResetFormatBuffer(); }, false},
  };
  for (const Case& c : cases) {
    CMediaType other(base);
    c.change(other);
    EXPECT_EQ(other == base, c.equal) << c.what;
    EXPECT_EQ(other != base, !c.equal) << c.what;
  }
}

TEST(CMediaType, CopiesOwnTheirFormatBlocks) {
  CMediaType a = VideoType(1);
  CMediaType b(a);
  ASSERT_NE(b.pbFormat, nullptr);
  EXPECT_NE(b.pbFormat, a.pbFormat);
  EXPECT_TRUE(a == b);
  b.Format()[0] = 2;
  EXPECT_EQ(a.Format()[0], 1);
  CMediaType c;
  c = a;
  EXPECT_TRUE(c == a);
  const CMediaType& same = c;
  c = same;  // self-assignment keeps the block
  EXPECT_TRUE(c == a);
}

TEST(CMediaType, FormatBufferOperations) {
  CMediaType mt;
  const BYTE bytes[] = {1, 2, 3, 4};
  ASSERT_TRUE(mt.SetFormat(bytes, sizeof(bytes)));
  EXPECT_EQ(mt.FormatLength(), 4u);
  EXPECT_EQ(std::memcmp(mt.Format(), bytes, 4), 0);
  BYTE* grown = mt.ReAllocFormatBuffer(8);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, bytes, 4), 0);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
  mt.SetType(&MEDIATYPE_Video);
  mt.SetFormat(bytes, 4);
  mt.InitMediaType();
  EXPECT_TRUE(mt == CMediaType());
  EXPECT_EQ(mt.lSampleSize, 1u);
}

TEST(MediaTypeHelpers, CreateCopyAndDeleteKeepSeparateBlocks) {
  CMediaType mt = VideoType(5);
  AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->pbFormat, mt.pbFormat);
  EXPECT_TRUE(CMediaType(*copy) == mt);
  AM_MEDIA_TYPE plain{};
  ASSERT_EQ(CopyMediaType(&plain, copy), S_OK);
  EXPECT_EQ(plain.cbFormat, sizeof(VIDEOINFO));
  FreeMediaType(plain);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.cbFormat, 0u);
  DeleteMediaType(copy);
  DeleteMediaType(nullptr);
}

TEST(CMediaType, PartialMatching) {
  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  const CMediaType video = VideoType(0);
  EXPECT_TRUE(partial.MatchesPartial(&video));
  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_FALSE(partial.MatchesPartial(&audio));
  EXPECT_TRUE(CMediaType().MatchesPartial(&audio));
  EXPECT_FALSE(video.IsPartiallySpecified());
}

TEST(MediaIdentifiers, FourccSubtypesFollowThePattern) {
  const GUID vok1 = MediaSubtypeFromFourCC(MAKEFOURCC('V', 'O', 'K', '1'));
  EXPECT_EQ(vok1.Data1, 0x314B4F56u);
  EXPECT_EQ(vok1.Data2, 0x0000);
  EXPECT_EQ(vok1.Data3, 0x0010);
  const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(vok1.Data4, tail, 8), 0);
  EXPECT_EQ(FourCCFromMediaSubtype(vok1), 0x314B4F56u);
  EXPECT_EQ(FourCCFromMediaSubtype(MEDIASUBTYPE_Avi), 0u);
  EXPECT_EQ(FOURCCMap(MAKEFOURCC('V', 'O', 'K', '0')).GetFOURCC(), 0x304B4F56u);
  EXPECT_EQ(MEDIATYPE_Video.Data1, 0x73646976u);
  EXPECT_EQ(MEDIATYPE_Audio.Data1, 0x73647561u);
  EXPECT_EQ(MEDIASUBTYPE_PCM, MediaSubtypeFromFourCC(1));
  EXPECT_EQ(plat::GuidToString(CLSID_LegacyAmFilterCategory), "{083863F1-70DE-11D0-BD40-00A0C911CE86}");
  EXPECT_EQ(plat::GuidToString(FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
}

TEST(MediaRecords, KeepThePlatformLayout) {
  EXPECT_EQ(sizeof(VIDEOINFO), 1128u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, 0x00040103);
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_NOT_CONNECTED), 0x80040209u);
  EXPECT_EQ(EC_COMPLETE, 1);
  EXPECT_EQ(EC_USERABORT, 2);
  EXPECT_EQ(EC_ERRORABORT, 3);
}
