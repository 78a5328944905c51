// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Display mux between the integrated (PBC_) and discrete (PB2_) graphics.
 *
 * M30C/M30D and M30E/M30F receive the discrete device's power device ID and power
 * mode; _HID receives the board's eight-character hardware ID. AMCF/AMQU (integrated
 * side) and BMCF/BMQU (discrete side) become the DMCF/DMQU interface on the side
 * the board selects.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBSMMUX", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)
    External (\_SB.PCI0.PBC_, DeviceObj)

    Scope (\_SB.PCI0.PBC_)
    {
        Name (AMSV, Zero)
        Method (AMCF, 2, Serialized)
        {
            Store (Arg0, AMSV)
            Return (Arg1)
        }

        Method (AMQU, 0, NotSerialized)
        {
            Return (AMSV)
        }
    }

    Scope (\_SB.PCI0.PB2_)
    {
        Name (BMSV, Zero)
        Method (BMCF, 2, Serialized)
        {
            Store (Arg0, BMSV)
            Return (Arg1)
        }

        Method (BMQU, 0, NotSerialized)
        {
            Return (BMSV)
        }
    }

    Scope (\_SB)
    {
        Device (DMUX)
        {
            Name (_HID, "SMUX1234")
            Name (_UID, One)
            Name (M30C, 0x02)
            Name (M30D, 0x03)
            Name (M30E, 0x02)
            Name (M30F, 0x03)
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }

            Method (MXID, 0, NotSerialized)
            {
                Return (_HID)
            }

            // Switch the panel to the discrete (Arg0 = 1) or the integrated side.
            Method (MXSW, 1, Serialized)
            {
                If (LEqual (Arg0, One))
                {
                    Return (\_SB.PCI0.PB2_.BMCF (M30C, M30D))
                }

                Return (\_SB.PCI0.PBC_.AMCF (M30E, M30F))
            }

            Method (MXQU, 1, Serialized)
            {
                If (LEqual (Arg0, One))
                {
                    Return (\_SB.PCI0.PB2_.BMQU ())
                }

                Return (\_SB.PCI0.PBC_.AMQU ())
            }
        }
    }
}
